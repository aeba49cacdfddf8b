// veltrane: the engine's command-line tool. Creates and inspects database
// files and runs SQL on them; the commands live in MRVTool so that tests can
// run them.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "MRVLineEditor.h"
#include "MRVShell.h"
#include "MRVTool.h"
#include "sql/MRVLexer.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  veltrane::tool::TMRVToolIO io;
  // Lines typed at a terminal are edited and kept in a history; other input
  // is read as it comes.
  std::unique_ptr<veltrane::tool::TMRVLineEditor> editor;
  io.Interactive = ::isatty(STDIN_FILENO) == 1 && !args.empty() && args[0] == "sql";
  if (io.Interactive) {
    editor = std::make_unique<veltrane::tool::TMRVLineEditor>();
    io.ReadLine = [&editor](std::string_view prompt, std::string& line) { return editor->ReadLine(prompt, line); };
  } else {
    io.ReadLine = [](std::string_view, std::string& line) {
      return veltrane::tool::MRVReadInputLine(stdin, line, veltrane::MRVMaxSQLTextLength);
    };
  }
  io.Out = [](std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); };
  io.Err = [](std::string_view text) {
    std::fflush(stdout);
    std::fwrite(text.data(), 1, text.size(), stderr);
  };
  const int rc = veltrane::tool::MRVRunTool(args, io);
  std::fflush(stdout);
  return rc;
}
