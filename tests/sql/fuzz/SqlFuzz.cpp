// sql_fuzz: runs mutated SQL statements against fresh engine databases and
// reports every crash, hang, sanitizer report, leak or exception that is not
// the engine's own error.
//
// The statements come from the seeded SQL generator (queries, INSERT,
// UPDATE, DELETE over three small tables) and from a corpus of statements
// (the program's own, the dialect's examples; one statement a line in the
// corpus folder's *.sql files, setup.sql being run first on every fresh
// database). Most are mutated: token by token and subtree by subtree, with
// extreme literals, deep nesting, wrong types and parameters (bound to
// values of random types), or byte by byte.
//
// Statements run in batches; each batch runs in a child process of its own
// on a new database file, or, every other batch, with its tables in the
// in-memory database. The child names each statement to the parent before
// running it, and a timer of processor time ends a statement that runs
// longer than the time bound (--timeout, 20 s by default). A child that dies by a signal, exits with a sanitizer's code or
// reports a foreign exception is a fault; the parent prints the statement
// and goes on.
//
//   sql_fuzz [--seed N] [--count N] [--batch N] [--first-batch N]
//            [--corpus DIR] [--timeout SECONDS] [--faults DIR] [--verbose]
//   sql_fuzz --run FILE [--memory]   runs the file's statements (one a line)
//            on a fresh database and prints each result or error
//
// A fault names its seed and batch: --seed S --first-batch B --count <batch
// size> reruns that batch alone. The exit code is 1 when a fault was found.
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "SqlMutator.h"
#include "base/MRVExcept.h"
#include "sql/SqlGenerator.h"
#include "sql/SqlRunner.h"

namespace veltrane::test {
namespace {

struct TOptions {
  uint64_t Seed = 1;
  int64_t Count = 10000;
  int Batch = 250;
  int64_t FirstBatch = 0;
  std::string Corpus;
  int Timeout = 20;
  bool Verbose = false;
  std::string Faults;  // folder for the whole text of each faulting statement
};

struct TCorpus {
  std::vector<std::string> Setup;
  std::vector<std::string> Seeds;
};

TCorpus ReadCorpus(const std::string& folder) {
  TCorpus corpus;
  if (folder.empty()) return corpus;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".sql") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    std::ifstream in(file);
    std::string line;
    const bool setup = file.filename() == "setup.sql";
    while (std::getline(in, line)) {
      if (line.empty() || line.rfind("--", 0) == 0) continue;
      corpus.Seeds.push_back(line);
      if (setup) corpus.Setup.push_back(line);
    }
  }
  return corpus;
}

// Child -> parent records: a kind byte, a 32-bit length, the text.
void Send(int fd, char kind, const std::string& text) {
  const auto n = static_cast<uint32_t>(text.size());
  std::string record(1, kind);
  record.append(reinterpret_cast<const char*>(&n), sizeof n);
  record += text;
  size_t done = 0;
  while (done < record.size()) {
    const ssize_t w = ::write(fd, record.data() + done, record.size() - done);
    if (w <= 0) return;
    done += static_cast<size_t>(w);
  }
}

// A parameter list with values of random types under the names the mutator
// uses and for positional parameters.
void BindRandom(TMRVSQLParams& params, std::mt19937_64& random) {
  static const char* const names[] = {"p1", "p2", "p3", "id", "naziv", "kol", "datum", "x"};
  for (const char* name : names) {
    TMRVSQLParam& p = params.AddCreated();
    p.Name = name;
    switch (random() % 9) {
      case 0: p.SetAsInteger(static_cast<int32_t>(random())); break;
      case 1: p.SetAsInt64(static_cast<int64_t>(random() % 7) - 3); break;
      case 2: p.SetAsDouble(static_cast<double>(random() % 1000) / 7.0); break;
      case 3: p.SetAsAnsiString(std::string(random() % 40, 'a' + static_cast<char>(random() % 26))); break;
      case 4: p.SetAsBoolean(random() % 2 == 0); break;
      case 5: p.SetAsMRVDateTime({static_cast<int32_t>(random() % 800000), static_cast<int32_t>(random() % 86400000)}); break;
      case 6: p.SetAsMRVDate(static_cast<int32_t>(random() % 800000) - 1000); break;
      case 7: p.SetAsCurrency(-1e15); break;
      default: break;  // NULL of an unknown type
    }
  }
}

// Ends the process with SIGPROF after `seconds` of processor time (0: never):
// a statement's time bound that other programs on the machine do not eat.
void SetCpuAlarm(int seconds) {
  itimerval t{};
  t.it_value.tv_sec = seconds;
  ::setitimer(ITIMER_PROF, &t, nullptr);
}

// One batch in the child process; answers its exit code.
int RunBatch(const TOptions& o, const TCorpus& corpus, int64_t batchNo, int64_t statements, int fd) {
  std::mt19937_64 random(o.Seed * 1000003u + static_cast<uint64_t>(batchNo));
  TSqlGenerator gen(random(), "dt");
  TSqlMutator mutator(random);
  const bool inMemory = batchNo % 2 == 1;
  TEngineDatabase db;
  // `bind`: a mutated statement with random parameters; else a setup
  // statement, which is not counted.
  auto run = [&](const std::string& sql, bool bind) {
    Send(fd, bind ? 'S' : 'P', sql);
    if (o.Verbose) std::fprintf(stderr, "%s\n", sql.substr(0, 400).c_str());
    SetCpuAlarm(o.Timeout);
    try {
      db.Query(sql, inMemory, [&](TMRVSQLParams& p) {
        if (bind) BindRandom(p, random);
      });
    } catch (const EMRVException&) {
      // The engine's own answer to a bad statement.
    } catch (const std::exception& e) {
      Send(fd, 'X', std::string("foreign exception: ") + e.what());
    }
    SetCpuAlarm(0);
  };
  for (const std::string& sql : corpus.Setup) run(sql, false);
  for (const std::string& sql : gen.NextCase().Setup) run(sql, false);
  auto seed = [&]() -> std::string {
    if (!corpus.Seeds.empty() && random() % 2 == 0) return corpus.Seeds[random() % corpus.Seeds.size()];
    return gen.NextStatement();
  };
  for (int64_t i = 0; i < statements; ++i) {
    const unsigned kind = random() % 20;
    std::string sql;
    if (kind < 3) {
      sql = seed();
    } else if (kind < 6) {
      sql = mutator.MutateBytes(seed(), 4);
    } else {
      sql = mutator.MutateTokens(seed(), seed(), 4);
    }
    run(sql, true);
  }
  return 0;
}

struct TTotals {
  int64_t Statements = 0;
  int64_t Batches = 0;
  int64_t Faults = 0;
};

// Prints a fault and keeps the whole statement in the faults folder.
void Report(const TOptions& o, const std::string& where, const std::string& what, const std::string& sql,
            TTotals& totals) {
  ++totals.Faults;
  std::printf("FAULT (%s): %s\n  statement: %s\n", where.c_str(), what.c_str(), sql.substr(0, 2000).c_str());
  if (o.Faults.empty()) return;
  std::string name = where;
  std::replace(name.begin(), name.end(), ' ', '-');
  std::ofstream(o.Faults + "/" + name + "-" + std::to_string(totals.Faults) + ".sql") << sql << "\n";
}

// Runs one batch in a child; reports its faults.
void Batch(const TOptions& o, const TCorpus& corpus, int64_t batchNo, int64_t statements, TTotals& totals) {
  int pipes[2];
  if (::pipe(pipes) != 0) std::abort();
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipes[0]);
    const int rc = RunBatch(o, corpus, batchNo, statements, pipes[1]);
    Send(pipes[1], 'D', "");
    ::close(pipes[1]);
    std::exit(rc);
  }
  ::close(pipes[1]);
  std::string data, chunk(65536, '\0');
  ssize_t r = 0;
  while ((r = ::read(pipes[0], chunk.data(), chunk.size())) > 0) data.append(chunk.data(), static_cast<size_t>(r));
  ::close(pipes[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::string last;
  int64_t ran = 0;
  bool done = false;
  const std::string where = "seed " + std::to_string(o.Seed) + " batch " + std::to_string(batchNo);
  for (size_t at = 0; at + 5 <= data.size();) {
    uint32_t n = 0;
    std::memcpy(&n, data.data() + at + 1, sizeof n);
    const char kind = data[at];
    const std::string text = data.substr(at + 5, n);
    at += 5 + n;
    if (kind == 'S' || kind == 'P') {
      last = text;
      ran += kind == 'S' ? 1 : 0;
    } else if (kind == 'X') {
      Report(o, where, text, last, totals);
    } else if (kind == 'D') {
      done = true;
    }
  }
  totals.Statements += ran;
  ++totals.Batches;
  const bool signalled = WIFSIGNALED(status);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (signalled || code != 0 || !done) {
    std::string what = signalled ? (WTERMSIG(status) == SIGPROF ? "hang (over " + std::to_string(o.Timeout) + " s of processor time)"
                                                                : "signal " + std::to_string(WTERMSIG(status)))
                                 : "exit code " + std::to_string(code) + (done ? " after the batch" : "");
    Report(o, where, what, last, totals);
  }
  std::fflush(stdout);
}

// Runs the statements of a file, one a line, and prints their results.
int RunFile(const std::string& name, bool inMemory) {
  std::ifstream in(name);
  TEngineDatabase db;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line.rfind("--", 0) == 0) continue;
    std::printf("> %s\n", line.c_str());
    try {
      for (const TResultRow& row : db.Query(line, inMemory)) {
        std::string text;
        for (size_t i = 0; i < row.size(); ++i) text += (i ? "|" : "") + row[i];
        std::printf("  %s\n", text.c_str());
      }
    } catch (const std::exception& e) {
      std::printf("  error: %s\n", e.what());
    }
  }
  return 0;
}

}  // namespace
}  // namespace veltrane::test

int main(int argc, char** argv) {
  using namespace veltrane::test;
  TOptions o;
  if (argc >= 3 && std::string(argv[1]) == "--run") return RunFile(argv[2], argc >= 4 && std::string(argv[3]) == "--memory");
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : "";
    if (a == "--seed") o.Seed = std::strtoull(v, nullptr, 10), ++i;
    else if (a == "--count") o.Count = std::strtoll(v, nullptr, 10), ++i;
    else if (a == "--batch") o.Batch = std::max(1, std::atoi(v)), ++i;
    else if (a == "--first-batch") o.FirstBatch = std::strtoll(v, nullptr, 10), ++i;
    else if (a == "--corpus") o.Corpus = v, ++i;
    else if (a == "--timeout") o.Timeout = std::max(1, std::atoi(v)), ++i;
    else if (a == "--faults") o.Faults = v, ++i;
    else if (a == "--verbose") o.Verbose = true;
    else {
      std::printf("usage: sql_fuzz [--seed N] [--count N] [--batch N] [--first-batch N] [--corpus DIR] "
                  "[--timeout SECONDS] [--faults DIR] [--verbose]\n");
      return a == "--help" ? 0 : 2;
    }
  }
  const TCorpus corpus = ReadCorpus(o.Corpus);
  TTotals totals;
  for (int64_t b = o.FirstBatch; totals.Statements < o.Count; ++b) {
    const int64_t left = o.Count - totals.Statements;
    const int64_t before = totals.Statements;
    Batch(o, corpus, b, std::min<int64_t>(o.Batch, left), totals);
    if (totals.Statements == before) ++totals.Statements;  // a child that ran nothing still counts
    if (totals.Batches % 5 == 0) {
      std::printf("progress: %lld statements, %lld faults\n", static_cast<long long>(totals.Statements),
                  static_cast<long long>(totals.Faults));
      std::fflush(stdout);
    }
  }
  std::printf("statements %lld, batches %lld, faults %lld\n", static_cast<long long>(totals.Statements),
              static_cast<long long>(totals.Batches), static_cast<long long>(totals.Faults));
  return totals.Faults > 0 ? 1 : 0;
}
