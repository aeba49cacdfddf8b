// How the client components read an engine cursor: values between the
// engine's typed value and the client's tagged value, the visible fields of
// a cursor as the client describes them, and TMRVCursorView, the engine
// cursor the client's datasets fetch from (the table component's own cursor
// and the result cursor of an SQL run both go through it).
//
// Text crosses here: the engine's 8-bit and UTF-16 text becomes UTF-8, and
// UTF-8 text becomes 8-bit text (text the code page cannot hold is refused).
#pragma once

#include <vector>

#include "client/MRVClientEngine.h"
#include "client/MRVClientValue.h"
#include "core/MRVVariant.h"

namespace veltrane {

class TMRVCursor;

TMRVClientValue MRVToClientValue(const TMRVVariant& value);
TMRVVariant MRVFromClientValue(const TMRVClientValue& value);
// An engine value for a client value of a declared kind: a null of the
// kind's engine type, or the value (ftUnknown: the value's own type).
TMRVVariant MRVFromClientValue(TMRVFieldKind kind, const TMRVClientValue& value);

// The visible fields of `cursor`, names in UTF-8.
std::vector<TMRVEngineFieldDef> MRVEngineFieldDefsOf(const TMRVCursor& cursor);

// An engine cursor over a TMRVCursor it does not own: the cursor must outlive
// the view.
class TMRVCursorView : public TMRVEngineCursor {
 public:
  explicit TMRVCursorView(TMRVCursor& cursor);
  const std::vector<TMRVEngineFieldDef>& FieldDefs() const override { return FDefs; }
  void InternalFirst() override;
  void InternalLast() override;
  TMRVGetRecordResult GetRecordBuffer(TMRVGetRecordMode mode, std::vector<TMRVClientValue>& values,
                                      TMRVRecordID& recordID) override;
  int64_t GetRecordCount() override;
  // The visible fields again (after the cursor's view changed).
  void BuildDefs();

  // While a record is edited, the current record is the cursor's edit buffer.
  bool UseEditBuffer = false;

 private:
  TMRVCursor& LCursor;
  std::vector<TMRVEngineFieldDef> FDefs;
};

}  // namespace veltrane
