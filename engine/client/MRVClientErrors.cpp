// Errors of the client components.
#include "client/MRVClientErrors.h"

namespace veltrane {

// The message is built by MRVEngineErrorMessage from the code and the cursor text, and the raw
// code is kept in FErrorCode.
EMRVEngineError::EMRVEngineError(int32_t errorCode, std::string_view cursorMessage)
    : EMRVDatabaseError(MRVEngineErrorMessage(errorCode, cursorMessage)), FErrorCode(errorCode) {}

// A code of 0 means success; any other value throws.
void MRVCheckEngineError(int32_t errorCode, std::string_view cursorMessage) {
  if (errorCode != 0) throw EMRVEngineError(errorCode, cursorMessage);
}

}  // namespace veltrane
