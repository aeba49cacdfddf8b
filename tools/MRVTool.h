// The commands of the veltrane command-line tool, callable from tests:
//   create FILE [--page-size N] [--extent-pages N] [--max-connections N]
//   info FILE
//   check FILE (exit code 1 when a problem is found)
//   plan FILE 'SELECT ...' (the operator tree of the query as it ran)
//   --version
#pragma once

#include <span>
#include <string>

namespace veltrane::tool {

// Runs one command line (without the program name). What the command prints
// goes to `out`, messages to `err`; answers the exit code: 0 done, 1 the
// engine refused, 2 a usage error.
int MRVRunTool(std::span<const std::string> args, std::string& out, std::string& err);

}  // namespace veltrane::tool
