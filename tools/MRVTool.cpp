/*
 * Dispatches one command line of the tool. The sql command goes to MRVRunShell, which writes
 * through io as it runs. The other commands (create, info, check, plan and --version) append to a
 * string that reaches io.Out only once the command has ended, followed by any message on io.Err. A
 * TUsageError becomes its message plus the usage text and exit code 2; in the buffered path an
 * EMRVException becomes its message and exit code 1. Passwords from the command line are turned
 * into 8-bit text and wiped once the file has been created, opened or checked.
 */
#include "MRVTool.h"

#include "MRVCheck.h"
#include "MRVShell.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <string_view>

#include "base/MRVCodePage.h"
#include "base/MRVExcept.h"
#include "base/MRVStrUtils.h"
#include "core/MRVLocalEngine.h"
#include "sql/MRVExpressions.h"
#include "sql/MRVSQLSelect.h"
#include "storage/MRVCipher.h"
#include "storage/MRVDiskDatabaseDriver.h"
#include "storage/MRVDiskEngine.h"

namespace veltrane::tool {
namespace {

// Printed after every usage message, from the shell and from the buffered commands alike.
constexpr std::string_view kUsage =
    "usage: veltrane create FILE [--page-size N] [--extent-pages N] [--max-connections N]\n"
    "                        [--password TEXT [--cipher N]]\n"
    "       veltrane info FILE [--password TEXT]\n"
    "       veltrane check FILE [--password TEXT]   (exit 0 sound, 1 damaged, 3 in use by a writer: no verdict)\n"
    "       veltrane plan FILE [--password TEXT] 'SELECT ...'   (the query's operators, rows and indexes)\n"
    "       veltrane sql FILE [--create] [--password TEXT] [-c SQL] [-p NAME[:TYPE]=VALUE]... [--tsv]\n"
    "                        (the SQL shell: statements from -c, standard input or the terminal)\n"
    "       veltrane --version\n";

std::string Num(int64_t v) { return MRVIntToStr(v); }

// std::to_chars without a precision writes the shortest text that reads back as the same double.
std::string Num(double v) {
  std::array<char, 32> buf{};
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  return std::string(buf.data(), res.ptr);
}

// Lowercase digits without leading zeros: 255 gives "0xff" and 0 gives "0x0".
std::string Hex(uint32_t v) {
  std::array<char, 16> buf{};
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v, 16);
  return "0x" + std::string(buf.data(), res.ptr);
}

// The bounds are inclusive. For example, `--extent-pages 0` with min 1 throws "invalid value for
// --extent-pages: '0' (1 to 65535)".
int32_t Option(std::string_view name, std::string_view value, int32_t min, int32_t max) {
  int32_t n = 0;
  if (!MRVTryStrToInt32(value, n) || n < min || n > max) {
    throw TUsageError("invalid value for " + std::string(name) + ": '" + std::string(value) + "' (" + Num(int64_t{min}) +
                      " to " + Num(int64_t{max}) + ")");
  }
  return n;
}

// A password given on the command line (UTF-8) as the engine keeps it:
// 8-bit text. A character the code page cannot hold is refused, never
// replaced, so that two passwords never share a key.
std::string PasswordOption(const std::string& value) { return MRVUtf8ToAnsi(value); }

// FILE followed by at most `--password TEXT`.
TMRVPassword FileAndPassword(std::span<const std::string> args, std::string_view command) {
  // Only two shapes are accepted: FILE alone, or FILE --password TEXT with algorithm 0. Any other
  // count, such as `FILE --password` with no text, is a usage error. Either way the callers may
  // use args[0].
  if (args.size() == 3 && args[1] == "--password") return {PasswordOption(args[2]), 0};
  if (args.size() != 1) throw TUsageError(std::string(command) + ": expected FILE [--password TEXT]");
  return {};
}

void Create(std::span<const std::string> args, std::string& out) {
  if (args.empty()) throw TUsageError("create: missing FILE");
  TMRVDatabaseSettings settings;
  // Options come in name/value pairs after FILE. A name with no value is refused, and a repeated
  // option overrides the earlier one.
  for (size_t i = 1; i < args.size(); i += 2) {
    const std::string& name = args[i];
    if (i + 1 >= args.size()) throw TUsageError("missing value for " + name);
    const std::string& value = args[i + 1];
    if (name == "--page-size") {
      // Option's range keeps the value within uint16_t, so the cast does not truncate it.
      settings.PageSize = static_cast<uint16_t>(Option(name, value, kMinPageSize, UINT16_MAX));
    } else if (name == "--extent-pages") {
      settings.PageCountInExtent = static_cast<uint16_t>(Option(name, value, 1, UINT16_MAX));
    } else if (name == "--max-connections") {
      settings.MaxConnections = Option(name, value, 1, kMaxConnections);
    } else if (name == "--password") {
      settings.Password.Password = PasswordOption(value);
      // An empty password would make an unenciphered file while the user asked for one, so it is
      // refused.
      if (settings.Password.Password.empty()) throw TUsageError("--password: empty password");
    } else if (name == "--cipher") {
      settings.Password.CryptoAlgorithm = static_cast<uint8_t>(Option(name, value, 0, kCryptoAlgorithmCount - 1));
    } else {
      throw TUsageError("unknown option " + name);
    }
  }
  const bool enciphered = !settings.Password.Password.empty();
  // This is checked after the loop because --cipher may come before --password.
  if (!enciphered && std::find(args.begin(), args.end(), std::string("--cipher")) != args.end()) {
    throw TUsageError("--cipher needs --password");
  }
  TMRVDiskDatabase::CreateDatabase(args[0], settings);
  // The password is wiped once the file exists; the report below does not need it.
  MRVWipe(settings.Password.Password);
  out += "Created " + args[0] + ": page size " + Num(int64_t{settings.PageSize}) + ", " +
         Num(int64_t{settings.PageCountInExtent}) + " pages per extent, " + Num(int64_t{settings.MaxConnections}) +
         " connections";
  // The algorithm number was range-checked by Option, so it names a known cipher.
  if (enciphered) out += ", enciphered with " + std::string(MRVCipherInfo(settings.Password.CryptoAlgorithm).Name);
  out += "\n";
}

void Line(std::string& out, std::string_view name, const std::string& value) {
  out += "  ";
  out += name;
  out += ": ";
  out += value;
  out += '\n';
}

void Info(std::span<const std::string> args, std::string& out) {
  TMRVPassword password = FileAndPassword(args, "info");
  TMRVDiskDatabase db;
  bool readOnly = false;
  bool repairNeeded = false;
  bool multiUser = false;
  // The report below prints readOnly and repairNeeded as they stand after Open.
  db.Open(args[0], password, readOnly, repairNeeded, false, multiUser);
  // Wiped as soon as the file is open; the header reads below need no password.
  MRVWipe(password.Password);
  TMRVDiskPageManager& pm = db.PageManager();
  const TMRVDBHeader& h = pm.GetDBHeader();
  const TMRVCryptoHeader& c = pm.GetCryptoHeader();

  out += "File: " + args[0] + "\n";
  out += std::string("Opened: ") + (readOnly ? "read-only" : "read-write") + "\n";
  out += std::string("Repair needed: ") + (repairNeeded ? "yes" : "no") + "\n";
  out += std::string("Interrupted commit rolled back: ") + (pm.RolledBackOnOpen() ? "yes" : "no") + "\n";
  out += "Database header:\n";
  Line(out, "Signature", std::string(h.Signature.begin(), h.Signature.end()));
  Line(out, "HeaderSize", Num(int64_t{h.HeaderSize}));
  Line(out, "Version", Num(h.Version));
  Line(out, "PageSize", Num(int64_t{h.PageSize}));
  Line(out, "PageCountInExtent", Num(int64_t{h.PageCountInExtent}));
  Line(out, "TotalPageCount", Num(int64_t{h.TotalPageCount}));
  Line(out, "LastUsedPageNo", Num(int64_t{h.LastUsedPageNo}));
  Line(out, "State", Num(int64_t{h.State}));
  Line(out, "WriteChangesState", Num(int64_t{h.WriteChangesState}));
  Line(out, "Encrypted", h.Encrypted ? "yes" : "no");
  out += "Crypto header:\n";
  Line(out, "CryptoHeaderSize", Num(int64_t{c.CryptoHeaderSize}));
  // The cipher's name is added only for an enciphered file with a known algorithm number; any
  // other number is printed alone.
  Line(out, "CryptoAlgorithm", Num(int64_t{c.CryptoAlgorithm}) +
                                    (h.Encrypted && MRVIsCryptoAlgorithm(c.CryptoAlgorithm)
                                         ? " (" + std::string(MRVCipherInfo(c.CryptoAlgorithm).Name) + ")"
                                         : std::string()));
  Line(out, "CryptoMode", Num(int64_t{c.CryptoMode}));
  Line(out, "ControlBlockCRC", Hex(c.ControlBlockCRC));
  out += "LastObjectID: " + Num(int64_t{pm.Image().ReadLastObjectID()}) + "\n";
  out += "MaxConnections: " + Num(int64_t{db.MaxConnections()}) + "\n";

  const std::vector<std::string> tables = db.GetTablesList();
  out += "Tables (" + Num(static_cast<int64_t>(tables.size())) + "):\n";
  for (const std::string& name : tables) {
    // Each table is opened to read its page numbers. Names are kept as 8-bit text and converted to
    // UTF-8 for printing.
    const TMRVTableListItem item = db.OpenTable(name);
    out += "  " + MRVAnsiToUtf8(name) + ": ID " + Num(int64_t{item.TableID}) + ", metadata page " +
           Num(int64_t{item.MetaDataFilePageNo}) + ", most-updated page " + Num(int64_t{item.MostUpdatedFilePageNo}) +
           ", locks page " + Num(int64_t{item.LocksFilePageNo}) + "\n";
  }

  // Pages in use by their type, the others as free.
  TMRVDatabaseFreeSpaceManager& fsm = pm.FreeSpaceManager();
  // A std::map prints the page types in ascending type number.
  std::map<uint16_t, int64_t> byType;
  int64_t freePages = 0;
  std::array<uint8_t, kPageHeaderSize> header{};
  // Every page from 0 to TotalPageCount-1 is visited. A page counts as used when it is itself a
  // free-space page or its PFS entry marks it used; only those pages have their header read.
  for (int32_t p = 0; p < h.TotalPageCount; ++p) {
    if (!fsm.IsFreeSpacePage(p) && !fsm.GetPageUsageFromPFS(p)) {
      ++freePages;
      continue;
    }
    // Reads just the kPageHeaderSize bytes at offset 0 of page p.
    pm.ReadPageRegion(header, p, 0);
    ++byType[TMRVDiskPageHeader::Load(header).PageType];
  }
  out += "Pages:\n";
  for (const auto& [type, count] : byType) Line(out, MRVPageTypeName(type), Num(count));
  Line(out, "free", Num(freePages));
}

// Exit status of a check beside a live writer: no verdict either way.
constexpr int kCheckInUse = 3;

// Prints what was checked and every problem; answers 0 only for a sound file,
// 1 for a damaged one, and kCheckInUse when a writer had the file open.
int Check(std::span<const std::string> args, std::string& out) {
  // MRVCheckDatabase opens the file itself; this function only reports the result.
  TMRVPassword password = FileAndPassword(args, "check");
  const TMRVCheckReport report = MRVCheckDatabase(args[0], password);
  MRVWipe(password.Password);
  out += "Checking " + args[0] + "\n";
  for (const std::string& line : report.Checked) out += "  checked " + line + "\n";
  for (const std::string& line : report.Problems) out += "  PROBLEM: " + line + "\n";
  // InUse is tested before Sound, so problems seen beside a live writer give exit 3, never 1.
  if (report.InUse) {
    out += "The file is in use by a writer: this result is not a verdict (" +
           Num(static_cast<int64_t>(report.Problems.size())) + " problem(s) seen); check it again once it is closed\n";
    return kCheckInUse;
  }
  if (report.Sound()) {
    out += "No problems found\n";
    return 0;
  }
  out += Num(static_cast<int64_t>(report.Problems.size())) + " problem(s) found\n";
  return 1;
}

void Plan(std::span<const std::string> args, std::string& out) {
  // Two arguments are FILE and the query, four are FILE --password TEXT and the query; in both
  // cases args.back() is the query.
  if (args.size() != 2 && !(args.size() == 4 && args[1] == "--password"))
    throw TUsageError("plan: expected FILE [--password TEXT] 'SELECT ...'");
  // The engine and the expression evaluator are set up before the session is marked connected and
  // the query runs.
  MRVInitializeDiskEngine();
  MRVInstallExpressionEvaluator();
  TMRVLocalSession session;
  session.FDatabaseName = args[0];
  session.FDatabaseFileName = args[0];
  if (args.size() == 4) session.FPassword.Password = PasswordOption(args[2]);
  session.SetConnected(true);
  out += MRVQueryPlan(session, args.back(), nullptr);
}

// The commands that print all they have to say at their end.
int RunCommand(std::span<const std::string> args, std::string& out) {
  if (args.empty()) throw TUsageError("missing command");
  const std::string& command = args[0];
  // Both spellings print the same line.
  if (command == "--version" || command == "version") {
    out += "veltrane 1.50\n";
  } else if (command == "create") {
    Create(args.subspan(1), out);
  } else if (command == "info") {
    Info(args.subspan(1), out);
  } else if (command == "check") {
    // Only check can answer a nonzero code from here; the other commands answer 0 or throw.
    return Check(args.subspan(1), out);
  } else if (command == "plan") {
    Plan(args.subspan(1), out);
  } else {
    throw TUsageError("unknown command '" + command + "'");
  }
  return 0;
}

}  // namespace

std::string MRVQueryPlan(TMRVLocalSession& session, std::string_view sql, const TMRVSQLParams* params) {
  MRVInstallExpressionEvaluator();
  TMRVSQLQueryContext query(&session);
  // The UTF-8 SQL becomes the engine's 8-bit text before lexing. Text holding no command, such as
  // only whitespace, is a usage error.
  TMRVLexer lexer(MRVUtf8ToAnsi(sql), params, params == nullptr);
  if (!lexer.GetNextCommand()) throw TUsageError("plan: the query is empty");
  auto statement = MRVNewCommand<TMRVSQLUnion>(lexer, query);
  bool readOnly = true;
  // The statement is executed, so the root operator's row and record counts come from an actual
  // run rather than an estimate alone.
  statement->ExecSQL(query, true, false, readOnly, nullptr, nullptr);
  const TMRVAO& root = *statement->RootAO();
  std::string out;
  // Each plan note is converted back to UTF-8, one per line, with the totals after them.
  for (const std::string& line : root.PlanNotes()) out += MRVAnsiToUtf8(line) + "\n";
  out += "result rows: " + Num(root.CountRows()) + ", records read: " + Num(root.RecordsRead()) + "\n";
  return out;
}

int MRVRunTool(std::span<const std::string> args, TMRVToolIO& io) {
  // The shell prints through io as it goes, so here only its usage errors are caught and answered
  // with code 2.
  if (!args.empty() && args[0] == "sql") {
    try {
      return MRVRunShell(args.subspan(1), io);
    } catch (const TUsageError& e) {
      io.Err(e.Message + "\n" + std::string(kUsage));
      return 2;
    }
  }
  // Output is buffered. A command that throws part way still has what it appended before the throw
  // printed ahead of the message; create appends only after CreateDatabase succeeds, so a failed
  // create prints nothing to out.
  std::string out;
  std::string err;
  int rc = 0;
  try {
    rc = RunCommand(args, out);
  } catch (const TUsageError& e) {
    err += e.Message + "\n" + std::string(kUsage);
    rc = 2;
  } catch (const EMRVException& e) {
    err += e.Message() + "\n";
    rc = 1;
  }
  // Out is written before Err, so the report precedes any message.
  io.Out(out);
  io.Err(err);
  return rc;
}

int MRVRunTool(std::span<const std::string> args, std::string& out, std::string& err) {
  // ReadLine is left empty and Interactive false, so this form gives the commands no input.
  TMRVToolIO io;
  io.Out = [&out](std::string_view text) { out += text; };
  io.Err = [&err](std::string_view text) { err += text; };
  return MRVRunTool(args, io);
}

}  // namespace veltrane::tool
