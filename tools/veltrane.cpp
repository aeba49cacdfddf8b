// veltrane: the engine's command-line tool. Creates and inspects database
// files and runs SQL on them; the commands live in MRVTool so that tests can
// run them.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "MRVTool.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  veltrane::tool::TMRVToolIO io;
  io.ReadLine = [](std::string_view, std::string& line) { return static_cast<bool>(std::getline(std::cin, line)); };
  io.Out = [](std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); };
  io.Err = [](std::string_view text) {
    std::fflush(stdout);
    std::fwrite(text.data(), 1, text.size(), stderr);
  };
  const int rc = veltrane::tool::MRVRunTool(args, io);
  std::fflush(stdout);
  return rc;
}
