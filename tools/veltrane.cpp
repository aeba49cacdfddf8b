// veltrane: the engine's command-line tool. Commands arrive with the storage
// layer; for now it reports its version.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc >= 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "version") == 0)) {
    std::printf("veltrane 1.50\n");
    return 0;
  }
  std::fprintf(stderr, "usage: veltrane --version\n");
  return 2;
}
