// The record-level outcome of a cursor step as an error: the text of a
// cursor's result code ("Veltrane Engine Error # -8 " and the cursor's own
// message) and EMRVCursorError, which a layer above the cursor raises when
// a step it made on behalf of its caller failed. The client components turn
// it into their engine error; everyone else sees an EMRVException.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/MRVExcept.h"

namespace veltrane {

namespace errors {
// Ours: a cursor step of a statement failed; the text is the engine error's message.
inline constexpr TMRVErrorDef CursorStepFailed{31395, "%s"};
}  // namespace errors

// "Veltrane Engine Error # ", the code, a blank and its text (code -8: `cursorMessage`).
std::string MRVEngineErrorMessage(int32_t errorCode, std::string_view cursorMessage = {});

class EMRVCursorError : public EMRVException {
 public:
  EMRVCursorError(int32_t errorCode, std::string_view cursorMessage);
  int32_t ErrorCode() const noexcept { return FErrorCode; }
  const std::string& CursorMessage() const noexcept { return FCursorMessage; }

 private:
  int32_t FErrorCode;
  std::string FCursorMessage;
};

// Raises EMRVCursorError when a cursor step left a non-zero code.
void MRVCheckCursorStep(int32_t errorCode, std::string_view cursorMessage);

}  // namespace veltrane
