/*
 * Runs an SQL script command by command: the leading keywords pick the statement class, and then
 * the statement is parsed, executed and its rows affected added to a running sum. PrepareStatement
 * drops all cached state when the text changes. Run either rewinds the existing token list or
 * tokenizes anew, then for each command either refills a statement kept from the last run or
 * dispatches and parses. EndRun decides whether the last statement is parked for the next run.
 * OpenQuery runs the script and positions the last command's cursor on its first record.
 */
#include "sql/MRVSQLProcessor.h"

#include "base/MRVExcept.h"
#include "core/MRVCursor.h"
#include "sql/MRVSQLConst.h"

namespace veltrane {

namespace {

// The object keyword after CREATE, DROP or ALTER: `kinds` maps the words
// that may follow to their statement kinds.
struct TObjectKeyword {
  TReservedWord Word;
  TMRVSQLStatementKind Kind;
};

// Reads the token after CREATE, DROP or ALTER; the first entry of `kinds` whose word matches gives
// the kind, end of text raises `missing`, and any other token raises `wrong` with its text and
// position.
TMRVSQLStatementKind ObjectKind(TMRVLexer& lexer, TToken& token, std::initializer_list<TObjectKeyword> kinds,
                                const TMRVErrorDef& missing, const TMRVErrorDef& wrong) {
  if (!lexer.GetNextToken(token)) MRVRaise(missing, token.LineNum, token.ColumnNum);
  for (const TObjectKeyword& k : kinds) {
    if (IsReservedWord(token, k.Word)) return k.Kind;
  }
  MRVRaise(wrong, token.Text, token.LineNum, token.ColumnNum);
}

}  // namespace

TMRVSQLStatementKind TMRVSQLProcessor::Dispatch(TMRVLexer& lexer, TToken& first) {
  if (!lexer.GetCurrentToken(first)) MRVRaise(errors::CommandBlank);
  // A command starting with a parenthesis, as in "(SELECT ...) UNION SELECT ...", can only be a
  // query expression.
  if (first.TokenType == tktLeftParenthesis) return skUnion;
  if (first.TokenType != tktReservedWord) {
    MRVRaise(errors::SQLTokenExpectedOther, first.Text, first.LineNum, first.ColumnNum);
  }
  // A copy is used so that `first` stays on the command's first token while the object keyword is
  // read into `next`.
  TToken next = first;
  switch (first.ReservedWord) {
    case rwSELECT: return skUnion;
    case rwINSERT: return skInsert;
    case rwUPDATE: return skUpdate;
    case rwDELETE: return skDelete;
    case rwTRUNCATE: return skTruncateTable;
    case rwSTART: return skStartTransaction;
    case rwCOMMIT: return skCommit;
    case rwROLLBACK: return skRollback;
    case rwCREATE:
      return ObjectKind(lexer, next, {{rwTABLE, skCreateTable}, {rwUNIQUE, skCreateIndex}, {rwINDEX, skCreateIndex}},
                        errors::CreateUnexpectedEnd, errors::CreateObjectTypeExpected);
    case rwDROP:
      return ObjectKind(lexer, next, {{rwTABLE, skDropTable}, {rwINDEX, skDropIndex}}, errors::DropUnexpectedEnd,
                        errors::DropObjectTypeExpected);
    case rwALTER:
      return ObjectKind(lexer, next, {{rwTABLE, skAlterTable}}, errors::AlterUnexpectedEnd,
                        errors::AlterObjectTypeExpected);
    case rwRENAME:
      // RENAME [TABLE] name: the class begins on the name.
      if (!lexer.GetNextToken(next)) MRVRaise(errors::RenameUnexpectedEnd, next.LineNum, next.ColumnNum);
      // TABLE is optional: "RENAME TABLE t ..." and "RENAME t ..." both leave the lexer on t.
      if (IsReservedWord(next, rwTABLE)) lexer.GetNextToken(next);
      return skRenameTable;
    default:
      break;
  }
  MRVRaise(errors::SQLTokenExpectedWord, first.Text, first.LineNum, first.ColumnNum);
}

void TMRVSQLProcessor::PrepareStatement(std::string_view sqlText) {
  // The same text keeps the lexer and any kept statement, which is what lets the next run reuse
  // them.
  if (sqlText == FSqlText) return;
  // The statements refer to the lexer, so both are freed before it.
  FKept.reset();
  FCommand.reset();
  FLex.reset();
  FSqlText.assign(sqlText);
}

void TMRVSQLProcessor::EndRun() {
  // Only a one-command text whose statement says it can run again is kept, and it is parked;
  // anything else is freed here together with its result cursor.
  if (FCommand && FLex && FLex->NumCommands() == 1 && FCommand->CanRunAgain()) {
    FKept = std::move(FCommand);
    FKept->Park();
  } else {
    FCommand.reset();
  }
}

void TMRVSQLProcessor::Run() {
  FRowsAffected = 0;
  // A statement kept from the last run serves only the same tokens.
  std::unique_ptr<TMRVSQLCommand> kept = std::move(FKept);
  FCommand.reset();
  if (FLex) {
    FLex->Rewind();
    // Rebinding gives the existing parameter tokens the values the client set for this run.
    FLex->Rebind(&FSQLParams);
  } else {
    // A fresh lexer means fresh tokens, so a statement kept against the old tokens cannot serve.
    kept.reset();
    FLex = std::make_unique<TMRVLexer>(FSqlText, &FSQLParams, false);
    ++FTokenizations;
  }
  if (FLex->NumCommands() == 0) MRVRaise(errors::ScriptBlank);
  while (FLex->GetNextCommand()) {
    FCommand.reset();
    // The kept statement is reused only when it can take the new values; if, for example, a
    // parameter changed from integer to string, TakeNewValues fails, the statement is dropped and
    // the command is parsed anew.
    if (kept && FLex->NumCommands() == 1 && kept->TakeNewValues(FQuery)) {
      FCommand = std::move(kept);
    } else {
      kept.reset();
      TToken first;
      const TMRVSQLStatementKind kind = Dispatch(*FLex, first);
      FCommand = CreateStatement(kind, first, *FLex, FQuery);
      ++FParses;
      // Dispatch does not check what follows a query; any token left after parsing, such as
      // "SELECT a FROM t x y", raises EndOfCommandExpected.
      if (kind == skUnion) {
        // A query expression takes the whole command.
        TToken rest;
        if (FLex->GetCurrentToken(rest)) {
          MRVRaise(errors::EndOfCommandExpected, rest.Text, rest.LineNum, rest.ColumnNum);
        }
      }
    }
    // This is the root execution; it writes FReadOnly, which reports on the last command only.
    FCommand->ExecSQL(FQuery, true, FQuery.RequestLive, FReadOnly, nullptr, nullptr);
    FRowsAffected += FCommand->RowsAffected;
  }
}

TMRVCursor* TMRVSQLProcessor::OpenQuery() {
  Run();
  // The cursor belongs to the last command's statement, and is null when that statement has no
  // result.
  TMRVCursor* cursor = FCommand ? FCommand->GetResultCursor() : nullptr;
  if (cursor != nullptr) cursor->InternalFirst();
  return cursor;
}

}  // namespace veltrane
