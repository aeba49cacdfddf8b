// The parameters of a parsed statement that runs again without being parsed
// again: for each parameter that became one constant of an expression, that
// constant, the token it came from and the type and nullness of the value
// it was parsed with. A new run gives the constants the values the tokens
// hold then, unless one differs in type or nullness (the text must then be
// parsed anew, so that the new type is checked as parsing checks it).
//
// The constants belong to the statement's expressions (or to the operators
// those moved into): the slots must not outlive them.
#pragma once

#include <cstdint>
#include <vector>

#include "base/MRVConst.h"
#include "sql/MRVLexer.h"

namespace veltrane {

class TMRVExpression;
class TMRVExprNode;
class TMRVExprNodeConst;

class TMRVParamSlots {
 public:
  // Adds the parameter constants of `expression` (none for an empty one);
  // their token numbers + `shift` number the tokens of the command that
  // holds the values. Subqueries are not entered: their parameters are not
  // this statement's, and a statement with one is not completed.
  void AddFrom(TMRVExpression& expression, int32_t shift = 0);
  void AddFrom(TMRVExprNode& node, int32_t shift = 0);
  // Adds the slots of `other` (its constants must live as long as these slots).
  void Append(const TMRVParamSlots& other) {
    FSlots.insert(FSlots.end(), other.FSlots.begin(), other.FSlots.end());
    FBlocked = FBlocked || other.FBlocked;
  }
  void Clear() {
    FSlots.clear();
    FBlocked = false;
  }
  int32_t Count() const { return static_cast<int32_t>(FSlots.size()); }
  // Whether every parameter token of `command` has exactly one slot (a
  // parameter used as a name, a pattern or in a place whose value decides
  // more than one comparison has none); if so the slots note the type and
  // nullness of the values the tokens hold now, those the statement was
  // parsed with.
  bool Complete(const TSQLCommand& command);
  // The slots take the values of the tokens of `command`; false, taking
  // nothing, when a token has no value or one that differs in type or
  // nullness from the value the slot was parsed with.
  bool Take(const TSQLCommand& command);

 private:
  struct TSlot {
    TMRVExprNodeConst* Node;
    int32_t TokenNo;
    TMRVBaseFieldType Type;
    bool IsNull;
  };
  std::vector<TSlot> FSlots;
  bool FBlocked = false;  // a subquery was met
};

}  // namespace veltrane
