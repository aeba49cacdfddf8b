/*
 * Keeps track of the expression constants that came from parameter tokens, so that a statement
 * kept for another run can take new values without being parsed again. AddFrom walks expression
 * trees and records each such constant with its token number plus `shift`; meeting a subquery
 * marks the whole set as blocked. Complete is called once the slots are collected. It checks that
 * the slots and the command's parameter tokens match one to one, then notes the type and nullness
 * of each value. On later runs, Take checks every slot against the values the tokens hold then,
 * and writes them into the constants only if all of them pass.
 */
#include "sql/MRVSQLParamSlots.h"

#include "sql/MRVExprNodes.h"
#include "sql/MRVExpressions.h"

namespace veltrane {

void TMRVParamSlots::AddFrom(TMRVExpression& expression, int32_t shift) {
  if (expression.Root() != nullptr) AddFrom(*expression.Root(), shift);
}

// The walk is depth-first on an explicit vector, so a child pushed last is visited first; slot
// order does not matter, because Complete and Take match slots by token number.
void TMRVParamSlots::AddFrom(TMRVExprNode& node, int32_t shift) {
  // Expressions are bounded in depth when parsed; the walk keeps its own stack.
  std::vector<TMRVExprNode*> pending{&node};
  while (!pending.empty()) {
    TMRVExprNode* n = pending.back();
    pending.pop_back();
    // The `continue` comes before the push loop, so nothing below a subquery is visited; a
    // parameter inside it gets no slot, and the blocked flag makes Complete fail anyway.
    if (dynamic_cast<TMRVExprNodeSubquery*>(n) != nullptr) {
      // A subquery runs through its own runner at every run: the statement
      // is parsed anew instead.
      FBlocked = true;
      continue;
    }
    // A negative ParamTokenNo marks a constant written in the text; a parameter constant gets
    // bftUnknown and not-null as placeholders until Complete notes the real ones.
    if (auto* c = dynamic_cast<TMRVExprNodeConst*>(n); c != nullptr && c->ParamTokenNo >= 0) {
      FSlots.push_back({c, c->ParamTokenNo + shift, bftUnknown, false});
    }
    for (const auto& child : n->Children)
      if (child) pending.push_back(child.get());
  }
}

bool TMRVParamSlots::Complete(const TSQLCommand& command) {
  if (FBlocked) return false;
  int32_t parameters = 0;
  // The comparison adds 1 or 0 for each token: a command with tokens `:a`, `x`, `?` counts 2.
  for (const TToken& t : command.Tokens) parameters += t.TokenType == tktParameter;
  // Counts must agree first: with 3 parameter tokens and 2 slots (say one parameter named a
  // table), there is nothing to refill it with, so the statement must be parsed again.
  if (parameters != Count()) return false;
  // `seen` catches two slots on one token; together with the equal counts, this proves each
  // parameter token has exactly one slot.
  std::vector<bool> seen(command.Tokens.size(), false);
  for (const TSlot& s : FSlots) {
    if (s.TokenNo < 0 || s.TokenNo >= command.NumTokens() || seen[static_cast<size_t>(s.TokenNo)]) return false;
    const TToken& t = command.Tokens[static_cast<size_t>(s.TokenNo)];
    if (t.TokenType != tktParameter || !t.ParamValue.has_value()) return false;
    seen[static_cast<size_t>(s.TokenNo)] = true;
  }
  // Types are noted only after every check has passed, so a failed Complete leaves the slots as
  // they were.
  for (TSlot& s : FSlots) {
    const TMRVVariant& v = *command.Tokens[static_cast<size_t>(s.TokenNo)].ParamValue;
    s.Type = v.DataType();
    s.IsNull = v.IsNull();
  }
  return true;
}

// Works in two passes so that a failure takes nothing: the first pass only checks and the second
// only assigns.
bool TMRVParamSlots::Take(const TSQLCommand& command) {
  auto valueAt = [&](const TSlot& s) -> const TMRVVariant* {
    const int64_t at = s.TokenNo;
    if (at < 0 || at >= command.NumTokens()) return nullptr;
    const TToken& t = command.Tokens[static_cast<size_t>(at)];
    return t.TokenType == tktParameter && t.ParamValue.has_value() ? &*t.ParamValue : nullptr;
  };
  for (const TSlot& s : FSlots) {
    const TMRVVariant* v = valueAt(s);
    // Example: a slot parsed with the integer 5 whose token now holds NULL differs in nullness, so
    // Take returns false and the caller parses the text anew.
    if (v == nullptr || v->DataType() != s.Type || v->IsNull() != s.IsNull) return false;
  }
  // Reached only when every slot passed the first loop, so valueAt cannot return null here; the
  // constants are either all updated or none are.
  for (const TSlot& s : FSlots) s.Node->Value = *valueAt(s);
  return true;
}

}  // namespace veltrane
