/*
 * Turns a cursor step's result code into an error message and an exception. MRVEngineErrorMessage
 * builds the text, EMRVCursorError carries both the code and the cursor's message, and
 * MRVCheckCursorStep raises it for any non-zero code.
 */
#include "core/MRVCursorErrors.h"

#include <charconv>

namespace veltrane {

std::string MRVEngineErrorMessage(int32_t errorCode, std::string_view cursorMessage) {
  std::string_view text = errors::UnknownEngineErrorCode.Text;
  for (const TMRVErrorDef& def : errors::EngineErrorTexts) {
    // The loop does not stop at a match, so the last table entry with that code wins. Code -8 uses
    // the cursor's own message in place of the table text.
    if (def.Code == errorCode) text = errorCode == -8 ? cursorMessage : def.Text;
  }
  char code[16];
  // Sixteen characters hold any int32_t with its sign, so the conversion cannot run out of room
  // and r.ptr marks the digits' end.
  const auto r = std::to_chars(code, code + sizeof code, errorCode);
  std::string message(errors::EngineErrorPrefix);
  message.append(code, r.ptr).append(" ").append(text);
  return message;
}

EMRVCursorError::EMRVCursorError(int32_t errorCode, std::string_view cursorMessage)
    : EMRVException(errors::CursorStepFailed, {MRVEngineErrorMessage(errorCode, cursorMessage)}),
      FErrorCode(errorCode),
      FCursorMessage(cursorMessage) {}

void MRVCheckCursorStep(int32_t errorCode, std::string_view cursorMessage) {
  if (errorCode != 0) throw EMRVCursorError(errorCode, cursorMessage);
}

}  // namespace veltrane
