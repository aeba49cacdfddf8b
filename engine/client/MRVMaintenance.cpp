/*
 * Runs whole-file maintenance through local engine sessions that always open their file
 * exclusively and writable, whatever the settings say. A copy or a stub append writes into a
 * `.tmp` file held by TPendingFile, which removes that file and its journal when built and again
 * when destroyed, unless PlaceOver has reported the file placed. TConnected keeps a session
 * connected for one scope and disconnects it even when an exception leaves that scope.
 * MRVCopyDatabaseFile reads the source's mode and size first, then creates the temporary target
 * with flushing off and copies each table's definitions and rows into it. It closes both sessions
 * explicitly, so that a close error raises, and only then places the file over the target.
 */
#include "client/MRVMaintenance.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/MRVCodePage.h"
#include "base/MRVExcept.h"
#include "base/MRVFileOps.h"
#include "core/MRVLocalEngine.h"
#include "core/MRVTableOperations.h"
#include "storage/MRVJournal.h"
#include "storage/MRVRebuild.h"

namespace veltrane {

namespace {

// Always throws; `error` is an errno value turned into text, so a caller must capture errno before
// any other call that could change it.
[[noreturn]] void FileError(std::string_view what, const std::string& name, int error) {
  MRVRaise(errors::MaintenanceFileError, std::string(what), name, std::strerror(error));
}

// Keeps only the permission, setuid, setgid and sticky bits, so that a placed file can take the
// source's mode; a failed stat raises the maintenance file error.
mode_t FileMode(const std::string& name) {
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) FileError("read the attributes of", name, errno);
  return st.st_mode & 07777;
}

uint64_t FileSize(const std::string& name) {
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) FileError("read the size of", name, errno);
  return static_cast<uint64_t>(st.st_size);
}

// A new file being written: removed, with any journal its commits left,
// unless it was placed.
class TPendingFile {
 public:
  // Removing the file when the object is built clears a temporary file and journal left behind by
  // an earlier failed run, so the new file starts empty and the O_EXCL open can succeed.
  explicit TPendingFile(std::string name) : LName(std::move(name)) { Remove(); }
  TPendingFile(const TPendingFile&) = delete;
  TPendingFile& operator=(const TPendingFile&) = delete;
  ~TPendingFile() {
    if (!FPlaced) Remove();
  }
  const std::string& Name() const { return LName; }
  void PlaceOver(const std::string& target, mode_t mode) {
    // FPlaced is set only when MRVPlaceFileOver calls back; if it throws before that, the
    // destructor still removes the temporary file.
    MRVPlaceFileOver(LName, target, mode, [this] { FPlaced = true; });
  }

 private:
  // Results of unlink are ignored, because either file may well not exist.
  void Remove() const noexcept {
    ::unlink(LName.c_str());
    ::unlink(MRVJournalFileName(LName).c_str());
  }
  std::string LName;
  bool FPlaced = false;
};

// A local session on a database file as the settings describe it.
void Configure(TMRVLocalSession& session, const TMRVConnectionSettings& settings, const std::string& fileName) {
  session.FDatabaseName = fileName;
  session.FDatabaseFileName = fileName;
  // Settings hold the password as UTF-8; the session takes it in the engine's 8-bit code page.
  session.FPassword.Password = MRVUtf8ToAnsi(settings.Password);
  session.FPassword.CryptoAlgorithm = settings.CryptoAlgorithm;
  session.FPageSize = settings.PageSize;
  session.FPageCountInExtent = settings.PageCountInExtent;
  session.FMaxSessionCount = settings.MaxConnections;
  // Exclusive and writable for every maintenance session, so no other connection can change the
  // file while it is copied or truncated.
  session.FExclusive = true;
  session.FReadOnly = false;
}

// Disconnects a session at the end of a scope, failure or not.
class TConnected {
 public:
  explicit TConnected(TMRVLocalSession& session) : LSession(session) { LSession.SetConnected(true); }
  TConnected(const TConnected&) = delete;
  TConnected& operator=(const TConnected&) = delete;
  ~TConnected() {
    try {
      // Errors are swallowed because this destructor may run while an exception is already
      // propagating, and a second throw would end the program.
      LSession.SetConnected(false);
    } catch (...) {
    }
  }
  // Disconnects now, so that a failure to close is told.
  void Close() { LSession.SetConnected(false); }

 private:
  TMRVLocalSession& LSession;
};

}  // namespace

bool MRVCopyDatabaseFile(const TMRVConnectionSettings& source, const TMRVConnectionSettings& target,
                         bool ignoreErrors, std::string& log, const TMRVMaintenanceProgress& progress) {
  const std::string& sourceName = source.DatabaseFileName;
  const std::string& targetName = target.DatabaseFileName;
  // Mode and size are read before any session opens, so a missing source fails before the
  // temporary file is touched.
  const mode_t mode = FileMode(sourceName);
  MRVCheckFreeSpace(targetName, FileSize(sourceName));

  TMRVLocalSession from;
  Configure(from, source, sourceName);
  // With header errors suppressed, a damaged source can still be opened so that its tables can be
  // salvaged.
  if (ignoreErrors) from.SetSuppressDBHeaderErrors(true);
  TConnected fromConnection(from);

  TPendingFile pending(targetName + ".tmp");
  TMRVLocalSession to;
  Configure(to, target, pending.Name());
  // The new file is flushed once, whole, before it is placed.
  to.FDurability = TMRVDurability::drOff;
  to.CreateDatabase();
  TConnected toConnection(to);

  const std::vector<std::string> tables = from.GetTablesList();
  const int count = static_cast<int>(tables.size());
  for (int t = 0; t < count; ++t) {
    const std::string& name = tables[static_cast<size_t>(t)];
    // The progress of each table takes its even share of the whole.
    const auto share = [&](int percent) { return !progress || progress((t * 100 + percent) / count); };
    bool completed = true;
    try {
      TMRVTableOperations reader(from, name);
      TMRVTableOperations writer(to, name);
      TMRVFieldDefs fieldDefs;
      TMRVIndexDefs indexDefs;
      TMRVConstraintDefs constraintDefs;
      reader.GetTableDefinitions(fieldDefs, indexDefs, constraintDefs);
      writer.CreateTable(fieldDefs, indexDefs, constraintDefs);
      // A false result ends the copy at once; `pending`'s destructor then removes the temporary
      // file and the target stays as it was.
      completed = reader.CopyRowsTo(writer, ignoreErrors, log, share);
    } catch (const EMRVException& e) {
      // Without ignoreErrors the destructors disconnect both sessions and remove the temporary
      // file; with it, the table is logged and the copy goes on with the next one.
      if (!ignoreErrors) throw;
      log += "Error copying table \"" + MRVAnsiToUtf8(name) + "\": " + e.Text() + "\r\n";
    }
    if (!completed) return false;
  }
  // The target is disconnected before its file is moved, and both closes may raise here, before
  // anything is placed.
  toConnection.Close();
  fromConnection.Close();
  pending.PlaceOver(targetName, mode);
  if (progress) progress(100);
  return true;
}

void MRVTruncateDatabaseFile(const TMRVConnectionSettings& settings) {
  TMRVLocalSession session;
  Configure(session, settings, settings.DatabaseFileName);
  TConnected connection(session);
  // No temporary file is used: the file is cut back in place.
  session.TruncateDatabase();
  connection.Close();
}

void MRVMakeExecutableDatabase(std::string_view exeStubFileName, std::string_view databaseFileName,
                               std::string_view exeDbFileName) {
  const std::string target(exeDbFileName);
  TPendingFile pending(target + ".tmp");
  // O_EXCL refuses an existing file, and mode 0600 keeps the file private until PlaceOver gives it
  // the stub's mode.
  const int out = ::open(pending.Name().c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
  if (out < 0) FileError("create", pending.Name(), errno);
  uint64_t offset = 0;
  // One 1 MiB buffer is reused for both inputs.
  std::vector<uint8_t> block(size_t{1} << 20);
  const auto append = [&](const std::string& name) {
    const int in = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) FileError("open", name, errno);
    // Bounded by the file's size: each step reads at least one byte or ends.
    for (;;) {
      const ssize_t n = ::read(in, block.data(), block.size());
      // A read interrupted by a signal is retried rather than reported.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        const int e = errno;
        ::close(in);
        FileError("read", name, e);
      }
      if (n == 0) break;
      // `offset` carries over from the stub to the database, so the database bytes follow the
      // stub's last byte.
      if (!MRVFileOps().WriteAt(out, std::span<const uint8_t>(block.data(), static_cast<size_t>(n)), offset)) {
        const int e = errno;
        ::close(in);
        FileError("write", pending.Name(), e);
      }
      offset += static_cast<uint64_t>(n);
    }
    ::close(in);
  };
  // The output descriptor is closed before the rethrow; `pending` removes the partial file.
  try {
    append(std::string(exeStubFileName));
    append(std::string(databaseFileName));
  } catch (...) {
    ::close(out);
    throw;
  }
  // The close result is checked, because a write error may surface only at close.
  if (::close(out) != 0) FileError("close", pending.Name(), errno);
  // The result takes the stub's mode, so it keeps the stub's execute bits.
  pending.PlaceOver(target, FileMode(std::string(exeStubFileName)));
}

}  // namespace veltrane
