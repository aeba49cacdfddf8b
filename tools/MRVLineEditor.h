// Line editing and history for the SQL shell at a terminal, through libedit.
// Only the veltrane program links it; the tool's library and its tests read
// lines through TMRVToolIO.
#pragma once

#include <string>
#include <string_view>

namespace veltrane::tool {

// Reads lines typed at the terminal with editing and a history that is kept
// in ~/.veltrane_history between sessions. One editor at a time per process.
class TMRVLineEditor {
 public:
  TMRVLineEditor();
  ~TMRVLineEditor();
  TMRVLineEditor(const TMRVLineEditor&) = delete;
  TMRVLineEditor& operator=(const TMRVLineEditor&) = delete;

  // Shows `prompt` and reads a line (without its line break); false at the
  // end of input (Ctrl-D on an empty line).
  bool ReadLine(std::string_view prompt, std::string& line);

 private:
  std::string FHistoryFile;  // empty without a home folder
};

}  // namespace veltrane::tool
