/*
 * Wraps libedit's readline for terminal input. The constructor turns on history, limits it to
 * kHistoryLines entries and loads the file under HOME. ReadLine adds each non-blank line to that
 * history, and the destructor writes the history back and clears it.
 */
#include "MRVLineEditor.h"

#include <editline/readline.h>

#include <cstdlib>
#include <memory>

namespace veltrane::tool {

namespace {

// Lines kept in the history file.
constexpr int kHistoryLines = 1000;

// Deleter for the buffer that readline returns, which is allocated with malloc and must be
// released with free.
struct TFree {
  void operator()(char* p) const { std::free(p); }
};

}  // namespace

TMRVLineEditor::TMRVLineEditor() {
  using_history();
  stifle_history(kHistoryLines);
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') {
    FHistoryFile = std::string(home) + "/.veltrane_history";
    read_history(FHistoryFile.c_str());
  }
}

TMRVLineEditor::~TMRVLineEditor() {
  if (!FHistoryFile.empty()) write_history(FHistoryFile.c_str());
  clear_history();
}

bool TMRVLineEditor::ReadLine(std::string_view prompt, std::string& line) {
  const std::string text(prompt);
  const std::unique_ptr<char, TFree> read(readline(text.c_str()));
  if (!read) return false;
  line = read.get();
  // Lines made only of blanks and tabs are left out of the history.
  if (line.find_first_not_of(" \t") != std::string::npos) add_history(read.get());
  return true;
}

}  // namespace veltrane::tool
