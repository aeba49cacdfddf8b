#include "client/MRVLocalStatement.h"

#include "base/MRVCodePage.h"
#include "base/MRVExcept.h"
#include "client/MRVClientErrors.h"
#include "client/MRVCursorValues.h"
#include "client/MRVLocalConnection.h"
#include "client/MRVParams.h"
#include "core/MRVCursor.h"

namespace veltrane {

namespace {

// Runs `body`; a failed cursor step of a statement reaches the client as its engine error.
template <class F>
auto AsClientErrors(F&& body) {
  // Names and values from the statement stand in the engine's messages as
  // 8-bit text; the program reads UTF-8.
  auto utf8 = [](const std::string& text) {
    try {
      (void)MRVUtf8ToWide(text);
      return text;
    } catch (const EMRVException&) {
      return MRVAnsiToUtf8(text);
    }
  };
  try {
    return body();
  } catch (const EMRVCursorError& e) {
    throw EMRVEngineError(e.ErrorCode(), utf8(e.CursorMessage()));
  } catch (const EMRVException& e) {
    const std::string text = utf8(e.Text());
    if (text == e.Text()) throw;
    throw EMRVException(e.NativeError(), text);
  }
}

}  // namespace

void TMRVLocalStatement::PrepareStatement(std::string_view sqlText, bool requestLive, bool inMemory) {
  // The program's text is UTF-8 and the engine's 8-bit text Windows-1250:
  // letters written into the SQL text itself are stored as the same letters
  // (a character the code page cannot hold is refused here, before anything runs).
  FProcessor.PrepareStatement(MRVUtf8ToAnsi(sqlText));
  FProcessor.Query().RequestLive = requestLive;
  FProcessor.Query().InMemory = inMemory;
}

void TMRVLocalStatement::Bind(TMRVEngineConnection* connection, std::span<const TMRVParam* const> params) {
  auto* local = dynamic_cast<TMRVLocalConnection*>(connection);
  if (local == nullptr) MRVRaise(errors::EngineNotAvailable, "run SQL on a database of another engine");
  FProcessor.Query().SetSession(&local->LocalSession());
  TMRVSQLParams& list = FProcessor.Params();
  list.Clear();
  for (const TMRVParam* p : params) {
    TMRVSQLParam& param = list.AddCreated();
    param.Name = p->Name();
    // A parameter without a data type stays null.
    if (p->DataType() == TMRVFieldKind::ftUnknown && p->IsNull()) continue;
    static_cast<TMRVVariant&>(param) = MRVFromClientValue(p->DataType(), p->Value());
  }
}

std::unique_ptr<TMRVEngineCursor> TMRVLocalStatement::OpenQuery(TMRVEngineConnection* connection,
                                                                std::span<const TMRVParam* const> params) {
  Bind(connection, params);
  TMRVCursor* cursor = AsClientErrors([this] { return FProcessor.OpenQuery(); });
  if (cursor == nullptr) return nullptr;
  return std::make_unique<TMRVCursorView>(*cursor);
}

void TMRVLocalStatement::ExecuteQuery(TMRVEngineConnection* connection, std::span<const TMRVParam* const> params) {
  Bind(connection, params);
  AsClientErrors([this] { FProcessor.ExecuteQuery(); });
}

}  // namespace veltrane
