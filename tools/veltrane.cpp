// veltrane: the engine's command-line tool. Creates and inspects database
// files; the commands live in MRVTool so that tests can run them.
#include <cstdio>
#include <string>
#include <vector>

#include "MRVTool.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  std::string out;
  std::string err;
  const int rc = veltrane::tool::MRVRunTool(args, out, err);
  std::fputs(out.c_str(), stdout);
  std::fputs(err.c_str(), stderr);
  return rc;
}
