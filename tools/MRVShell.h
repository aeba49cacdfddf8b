// The SQL shell of the veltrane tool (`veltrane sql FILE`): runs SQL
// statements on one database file from the command line (-c), from standard
// input or typed at a terminal, prints each result as an aligned table or as
// TSV, and knows the dot commands .tables, .schema, .indexes, .plan, .read
// and .quit. Statements end with `;` as the engine's lexer ends a command.
#pragma once

#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "MRVTool.h"

namespace veltrane::tool {

// Cuts SQL text into statements at `;`. A `;` inside quotes ('...', "...",
// `...`, [...] and the quoted parameter names :"..."), where the engine's
// lexer opens them, or inside a comment (-- to the end of the line, /* */)
// ends nothing. Text is added in whole lines, each with its line break.
class TMRVStatementSplitter {
 public:
  // Adds text; answers the statements it completed, without their `;`
  // (statements of nothing but whitespace and comments are left out).
  std::vector<std::string> Add(std::string_view text);
  // Nothing of a statement has begun since the last `;` (whitespace and
  // finished comments do not count).
  bool Blank() const { return !FHasToken && (FState == sNormal || FState == sLineComment); }
  // The bytes of the statement being read.
  size_t PendingSize() const { return FText.size() - FStart; }
  // Takes the unfinished statement (empty when nothing of one has begun,
  // an unfinished comment included) and starts afresh:
  // the end of the input ends a statement as the end of a script does.
  std::string TakeRest();

 private:
  enum TState : uint8_t { sNormal, sQuoted, sLineComment, sBlockComment };
  // What the lexer has open at the position: a word or number takes a quote
  // character as one of its own, anything else starts a quoted token with it.
  enum TOpen : uint8_t { oNone, oWord, oNumber, oDot };
  // Scans from FPos; stops early where the next character decides.
  void Scan(std::vector<std::string>& done);

  std::string FText;
  size_t FPos = 0;
  size_t FStart = 0;  // where the statement being read begins
  TState FState = sNormal;
  TOpen FOpen = oNone;
  char FClosing = 0;
  bool FBackquoted = false;
  char FPrev = ' ';
  bool FHasToken = false;
};

// Reads one line of `in` without its line break; false at the end of the
// input. A line longer than `bound` bytes is cut there and the rest of it
// passed over, so that no input makes the reader hold more than that; the
// shell then refuses the statement as too long.
bool MRVReadInputLine(std::FILE* in, std::string& line, size_t bound);

// Runs `veltrane sql` with the arguments after "sql"; answers the exit code:
// 0, 1 after the first failing statement of a script (the rest are not run)
// or when the database cannot be opened, 2 for a usage error (thrown as
// TUsageError).
int MRVRunShell(std::span<const std::string> args, TMRVToolIO& io);

}  // namespace veltrane::tool
