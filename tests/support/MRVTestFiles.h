// Test helpers for file-level tests: raw file contents, the error code of a
// call, a fresh private directory removed with everything in it, and a forked child process that reports through its exit
// code and steps in turn with the parent over two pipes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "base/MRVExcept.h"

namespace veltrane::test {

inline std::vector<uint8_t> ReadRaw(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteRaw(const std::string& name, const std::vector<uint8_t>& data) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// The native error code `f` raises, 0 when it raises nothing.
template <class F>
int32_t CodeOf(F&& f) {
  try {
    f();
  } catch (const EMRVException& e) {
    return e.NativeError();
  }
  return 0;
}

class TMRVTestDir {
 public:
  TMRVTestDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/veltrane-test-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) std::abort();
    FPath = name.data();
  }
  TMRVTestDir(const TMRVTestDir&) = delete;
  TMRVTestDir& operator=(const TMRVTestDir&) = delete;
  ~TMRVTestDir() {
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
  }
  std::string File(const std::string& name) const { return FPath + "/" + name; }
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
};

// A descriptor of a file opened with `flags` (and `mode` when it is
// created), closed when the object goes; the test fails at once when the
// file cannot be opened.
class TMRVTestFd {
 public:
  TMRVTestFd(const std::string& name, int flags, mode_t mode = 0644) : FFd(::open(name.c_str(), flags | O_CLOEXEC, mode)) {
    if (FFd < 0) std::abort();
  }
  TMRVTestFd(const TMRVTestFd&) = delete;
  TMRVTestFd& operator=(const TMRVTestFd&) = delete;
  ~TMRVTestFd() { Close(); }
  int Get() const { return FFd; }
  void Close() {
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
  }

 private:
  int FFd;
};

// A child process running `body`; its result is the exit code (an escaping
// exception gives 99). Ready/WaitGo are called by the child, WaitReady/Go by
// the parent, so that the parent can act while the child holds something.
class TMRVChild {
 public:
  explicit TMRVChild(const std::function<int(TMRVChild&)>& body) {
    if (::pipe2(FToParent, O_CLOEXEC) != 0 || ::pipe2(FToChild, O_CLOEXEC) != 0) std::abort();
    FPid = ::fork();
    if (FPid < 0) std::abort();
    if (FPid == 0) {
      int rc = 99;
      try {
        rc = body(*this);
      } catch (...) {
      }
      ::_exit(rc);
    }
  }
  TMRVChild(const TMRVChild&) = delete;
  TMRVChild& operator=(const TMRVChild&) = delete;
  ~TMRVChild() {
    if (FPid > 0 && !FWaited) {
      Go();
      Wait();
    }
    for (int fd : {FToParent[0], FToParent[1], FToChild[0], FToChild[1]}) ::close(fd);
  }

  // Child side.
  void Ready() { Send(FToParent[1], 'r'); }
  void WaitGo() { ReceiveByte(FToChild[0]); }
  // Sends an integer to the parent.
  void Report(int32_t value) { (void)!::write(FToParent[1], &value, sizeof value); }

  // Parent side. A timeout (milliseconds) bounds the wait: a child that died
  // before it was ready never answers, as the parent holds the pipe's other
  // end too.
  bool WaitReady(int timeoutMs = -1) {
    struct pollfd p {FToParent[0], POLLIN, 0};
    if (timeoutMs >= 0 && ::poll(&p, 1, timeoutMs) != 1) return false;
    return ReceiveByte(FToParent[0]);
  }
  void Go() { Send(FToChild[1], 'g'); }
  bool Receive(int32_t& value) { return ::read(FToParent[0], &value, sizeof value) == sizeof value; }
  int Wait() {
    int status = 0;
    while (::waitpid(FPid, &status, 0) < 0) {
    }
    FWaited = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  static void Send(int fd, char c) { (void)!::write(fd, &c, 1); }
  static bool ReceiveByte(int fd) {
    char c = 0;
    return ::read(fd, &c, 1) == 1;
  }

  int FToParent[2] = {-1, -1};
  int FToChild[2] = {-1, -1};
  pid_t FPid = -1;
  bool FWaited = false;
};

}  // namespace veltrane::test
