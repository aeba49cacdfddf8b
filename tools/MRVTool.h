// The commands of the veltrane command-line tool, callable from tests:
//   create FILE [--page-size N] [--extent-pages N] [--max-connections N]
//   info FILE
//   check FILE (exit code 1 when a problem is found)
//   plan FILE 'SELECT ...' (the operator tree of the query as it ran)
//   sql FILE [options] (the SQL shell, MRVShell)
//   --version
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace veltrane {
class TMRVLocalSession;
class TMRVSQLParams;
}  // namespace veltrane

namespace veltrane::tool {

// Where a command reads its input lines and writes what it prints.
struct TMRVToolIO {
  // Reads one line without its line break; false at the end of the input.
  // `prompt` is shown first when a person types the lines. Null: no input.
  std::function<bool(std::string_view prompt, std::string& line)> ReadLine;
  // A person types the lines (a terminal): prompts are shown and a failing
  // statement does not end the session.
  bool Interactive = false;
  std::function<void(std::string_view)> Out;
  std::function<void(std::string_view)> Err;
};

// Runs one command line (without the program name). What the command prints
// goes to io.Out, messages to io.Err; answers the exit code: 0 done, 1 the
// engine refused, 2 a usage error.
int MRVRunTool(std::span<const std::string> args, TMRVToolIO& io);
// The same without input, collecting what is printed into `out` and `err`.
int MRVRunTool(std::span<const std::string> args, std::string& out, std::string& err);

// Runs a query (UTF-8 text, parameters from `params`, which may be null) on
// `session` and answers its operator tree: one operator a line, inputs
// indented below it, each leaf with the index it reads by and its table's
// rows (the estimate); then the result's rows and the records the leaves read.
std::string MRVQueryPlan(TMRVLocalSession& session, std::string_view sql, const TMRVSQLParams* params);

// A message of the tool about its command line; answered with exit code 2.
class TUsageError {
 public:
  explicit TUsageError(std::string message) : Message(std::move(message)) {}
  std::string Message;
};

}  // namespace veltrane::tool
