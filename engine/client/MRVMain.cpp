// The client components: session list, sessions, database component, dataset
// base and SQL query.
#include "client/MRVMain.h"

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "base/MRVCodePage.h"
#include "base/MRVExcept.h"
#include "core/MRVDatabaseRegistry.h"
#include "sql/MRVExpressions.h"
#include "storage/MRVCipherErrors.h"

namespace veltrane {

namespace {

// Name of the session that the list constructor makes and registers first. FindSession with an
// empty name returns the front of the list, which is this session until it is removed.
constexpr std::string_view DefaultSessionName = "Default";
// Dataset database name that marks a dataset as in-memory. SetDatabaseName compares it through
// SameName, and SetInMemory(true) writes it back.
constexpr std::string_view MemoryDatabaseName = "MEMORY";
// Asked through the installed prompts when a connection reports that a repair is needed, there is
// no OnNeedRepair handler and the database is not in silent mode.
constexpr std::string_view NeedRepairQuestion =
    "Database file was not correctly closed last time. Do you want to repair it?";
// Native error code of EMRVException on which ConnectUnderLock asks for a password and retries.
// Any other code is rethrown unchanged.
constexpr int32_t PasswordNeededCode = 30445;
// Accepted algorithm numbers run from 0 to 7. The value 8 or above is refused before any
// connection is made.
constexpr TMRVCryptoAlgorithmNo kCryptoAlgorithmCount = 8;

// The engine keeps a password as 8-bit text: a character the code page
// cannot hold is refused here (CharacterNotInCodePage), never replaced, so
// that two passwords can never share a key.
void CheckPasswordText(std::string_view password) { MRVUtf8ToAnsi(password); }

// Used by CreateDatabase and Rebuild only. It checks the settings that will be written to the
// file, never those already stored in it.
void CheckCryptoAlgorithm(TMRVCryptoAlgorithmNo algorithm) {
  if (algorithm >= kCryptoAlgorithmCount) MRVRaise(errors::UnknownCryptoAlgorithm, int32_t{algorithm});
}

// The mutex is recursive because locked methods call other locked methods on the same thread, such
// as OpenSession calling FindSession. It is a function-local static so it exists before any static
// session object uses it.
std::recursive_mutex& SessionMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

// Holds the session lock for one scope and releases it on every exit, including when an exception
// is thrown.
struct TSessionGuard {
  TSessionGuard() { LockSession(); }
  ~TSessionGuard() { UnlockSession(); }
  TSessionGuard(const TSessionGuard&) = delete;
  TSessionGuard& operator=(const TSessionGuard&) = delete;
};

// Every live database component of the process (under the session lock).
std::vector<TMRVDatabase*>& AllDatabases() {
  // Raw pointers, not ownership. Each TMRVDatabase adds itself in its constructor and erases
  // itself in its destructor.
  static std::vector<TMRVDatabase*> list;
  return list;
}

// Empty unless MRVSetClientPrompts installs an object. Callers test it before asking, so with no
// prompts the password and repair questions are simply not asked.
std::unique_ptr<TMRVClientPrompts>& Prompts() {
  static std::unique_ptr<TMRVClientPrompts> prompts;
  return prompts;
}

// All session, database and field name comparisons go through this one wrapper, so they all follow
// the same matching rule.
bool SameName(std::string_view a, std::string_view b) { return MRVSameParamName(a, b); }

template <class T>
void Erase(std::vector<T*>& list, T* item) {
  // Removes every occurrence of the pointer, not only the first. A missing item leaves the vector
  // unchanged.
  list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

}  // namespace

// These are exposed so that code outside this file can hold the same recursive lock as the
// components.
void LockSession() { SessionMutex().lock(); }
void UnlockSession() { SessionMutex().unlock(); }

// Swaps under the lock and hands back the previously installed prompts, or null, so a caller can
// restore them later.
std::unique_ptr<TMRVClientPrompts> MRVSetClientPrompts(std::unique_ptr<TMRVClientPrompts> prompts) {
  TSessionGuard guard;
  std::swap(Prompts(), prompts);
  return prompts;
}

// ---------------------------------------------------------------------------
// Session list

TMRVSessionList::TMRVSessionList() {
  // The lists the sessions use at process end are made first, so that they
  // outlive this list.
  (void)AllDatabases();
  (void)Prompts();
  // So is the engine's list of open databases with the in-memory and
  // temporary ones, which a database still connected at the end closes on.
  (void)TMRVDatabaseRegistry::Instance();
  // Column defaults and cursor filters are read by the SQL expression evaluator.
  MRVInstallExpressionEvaluator();
  // Uses the key constructor, which does not call Sessions(). The public constructor would reach
  // Sessions() again while this static list is still being built. The explicit Add that follows
  // makes this session the first entry and the current one.
  FOwned.push_back(std::make_unique<TMRVSession>(TKey(), std::string(DefaultSessionName)));
  Add(FOwned.back().get());
}

// Popping from the back destroys owned sessions newest first, so the default session, made first,
// goes last. Each session's destructor removes it from FSessions.
TMRVSessionList::~TMRVSessionList() {
  while (!FOwned.empty()) FOwned.pop_back();
}

// A function-local static, so the list and everything its constructor prepares exist on first use,
// whatever the order of static initialisation.
TMRVSessionList& Sessions() {
  static TMRVSessionList list;
  return list;
}

// Relies on FindSession returning the front session for an empty name.
TMRVSession& MRVDefaultSession() { return *Sessions().FindSession({}); }

// Only the first session ever added becomes current here. Later additions leave FCurrent alone.
void TMRVSessionList::Add(TMRVSession* session) {
  TSessionGuard guard;
  FSessions.push_back(session);
  if (!FCurrent) FCurrent = session;
}

void TMRVSessionList::Remove(TMRVSession* session) {
  TSessionGuard guard;
  Erase(FSessions, session);
  // If the current session is removed, the first remaining session becomes current, or none when
  // the list is empty.
  if (FCurrent == session) FCurrent = FSessions.empty() ? nullptr : FSessions.front();
}

TMRVSession* TMRVSessionList::FindSession(std::string_view name) const {
  TSessionGuard guard;
  // An empty name is not a lookup: it means the front session, which is the default one.
  if (name.empty()) return FSessions.empty() ? nullptr : FSessions.front();
  for (TMRVSession* s : FSessions) {
    if (SameName(s->SessionName(), name)) return s;
  }
  return nullptr;
}

TMRVSession& TMRVSessionList::GetSessionByName(std::string_view name) const {
  if (TMRVSession* s = FindSession(name)) return *s;
  // Raises when no session matches, so callers never receive a null reference.
  MRVRaise(errors::InvalidSessionName, name);
}

TMRVSession& TMRVSessionList::OpenSession(std::string_view name) {
  TSessionGuard guard;
  // With an empty name this returns the front session, so a new session is only created for a real
  // name that is not found. The new session is owned by FOwned and registers itself through its
  // public constructor.
  TMRVSession* s = FindSession(name);
  if (!s) {
    FOwned.push_back(std::make_unique<TMRVSession>(std::string(name)));
    s = FOwned.back().get();
  }
  s->Open();
  return *s;
}

// Names are returned in registration order.
std::vector<std::string> TMRVSessionList::GetSessionNames() const {
  TSessionGuard guard;
  std::vector<std::string> names;
  for (const TMRVSession* s : FSessions) names.push_back(s->SessionName());
  return names;
}

int TMRVSessionList::Count() const {
  TSessionGuard guard;
  return static_cast<int>(FSessions.size());
}

// Falls back to the default session when no session is current, for example after every session
// was removed.
TMRVSession& TMRVSessionList::CurrentSession() const {
  TSessionGuard guard;
  return FCurrent ? *FCurrent : MRVDefaultSession();
}

void TMRVSessionList::SetCurrentSession(TMRVSession& session) {
  TSessionGuard guard;
  FCurrent = &session;
}

// Hands out the lowest free number, counting from 1. Example: slots {true, false, true} give 2 and
// set slot 2. With all three slots taken, a fourth slot is appended and 4 is returned.
int TMRVSessionList::TakeSessionNumber() {
  TSessionGuard guard;
  const auto free = std::find(FSessionNumbers.begin(), FSessionNumbers.end(), false);
  const auto number = static_cast<int>(free - FSessionNumbers.begin());
  if (free == FSessionNumbers.end()) FSessionNumbers.push_back(true);
  else *free = true;
  return number + 1;
}

// Numbers outside the handed-out range, including 0, are ignored. This lets a session without an
// auto name release safely.
void TMRVSessionList::ReleaseSessionNumber(int number) {
  TSessionGuard guard;
  if (number >= 1 && static_cast<size_t>(number) <= FSessionNumbers.size())
    FSessionNumbers[static_cast<size_t>(number - 1)] = false;
}

// ---------------------------------------------------------------------------
// Session

TMRVSession::TMRVSession(TMRVSessionList::TKey, std::string sessionName) : FSessionName(std::move(sessionName)) {
  // Made by the list itself, which registers it: Sessions() is not ready yet.
}

// An empty name skips the duplicate check, so several unnamed sessions can exist. SetActive
// refuses to open one until it is named.
TMRVSession::TMRVSession(std::string sessionName) {
  TSessionGuard guard;
  TMRVSessionList& list = Sessions();
  if (!sessionName.empty() && list.FindSession(sessionName)) MRVDatabaseError(errors::DuplicateSessionName, sessionName);
  FSessionName = std::move(sessionName);
  list.Add(this);
}

// Closing first ensures the databases and temporaries are dealt with while the session is still
// registered and its number is still held.
TMRVSession::~TMRVSession() {
  try {
    Close();
  } catch (...) {
    // A database that fails to close while its session goes away has nobody to report to.
  }
  // Only sessions with an auto name hold a number. For other sessions FSessionNumber is 0 and
  // nothing is released.
  if (FSessionNumber) Sessions().ReleaseSessionNumber(FSessionNumber);
  Sessions().Remove(this);
}

// Renaming is refused while automatic naming is on or while the session is active. Renaming to the
// session's own name is allowed, because a match with itself is ignored.
void TMRVSession::SetSessionName(std::string_view name) {
  TSessionGuard guard;
  if (FAutoSessionName) MRVDatabaseError(errors::AutoSessionNameEnabled);
  if (FActive) MRVDatabaseError(errors::SessionIsActive);
  const TMRVSession* other = name.empty() ? nullptr : Sessions().FindSession(name);
  if (other && other != this) MRVDatabaseError(errors::DuplicateSessionName, name);
  FSessionName = name;
}

// Turning the option on takes a number and builds the name. For example, owner "Owner" with number
// 3 gives "Owner_3". Turning it off gives the number back but keeps the generated name.
void TMRVSession::SetAutoSessionName(bool value, std::string_view ownerName) {
  TSessionGuard guard;
  if (value == FAutoSessionName) return;
  if (FActive) MRVDatabaseError(errors::SessionIsActive);
  if (value) {
    FSessionNumber = Sessions().TakeSessionNumber();
    FSessionName = std::string(ownerName) + "_" + std::to_string(FSessionNumber);
  } else {
    Sessions().ReleaseSessionNumber(FSessionNumber);
    FSessionNumber = 0;
  }
  FAutoSessionName = value;
}

// Opening runs OnStartup before the name check, so a handler can still set the name. Opening any
// session other than the default also opens the default session.
void TMRVSession::SetActive(bool value) {
  TSessionGuard guard;
  if (value == FActive) return;
  if (value) {
    if (OnStartup) OnStartup(*this);
    if (FSessionName.empty()) MRVDatabaseError(errors::SessionNameMissing);
    TMRVSession& def = MRVDefaultSession();
    if (&def != this) def.Open();
    FActive = true;
  } else {
    while (!FTemporary.empty()) FreeTemporary(FTemporary.back().get());
    for (TMRVDatabase* db : Databases()) db->Close();
    FActive = false;
  }
}

// Builds a fresh snapshot filtered by session name. Callers can then close or free databases while
// iterating without touching AllDatabases itself.
std::vector<TMRVDatabase*> TMRVSession::Databases() const {
  TSessionGuard guard;
  std::vector<TMRVDatabase*> list;
  for (TMRVDatabase* db : AllDatabases()) {
    if (SameName(db->SessionName(), FSessionName)) list.push_back(db);
  }
  return list;
}

TMRVDatabase* TMRVSession::FindDatabase(std::string_view databaseName) const {
  TSessionGuard guard;
  for (TMRVDatabase* db : Databases()) {
    if (SameName(db->DatabaseName(), databaseName)) return db;
  }
  return nullptr;
}

// Prefers a database with a shared handle under this name, then any database with the name.
// Failing both, it makes a silent temporary database that this session owns and that inherits the
// session's keep-connection setting.
TMRVDatabase& TMRVSession::OpenDatabase(std::string_view databaseName) {
  TSessionGuard guard;
  TMRVDatabase* db = nullptr;
  for (TMRVDatabase* d : Databases()) {
    if (SameName(d->DatabaseName(), databaseName) && d->HandleShared()) {
      db = d;
      break;
    }
  }
  if (!db) db = FindDatabase(databaseName);
  bool created = false;
  if (!db) {
    auto temp = std::make_unique<TMRVDatabase>();
    temp->FSessionName = FSessionName;
    temp->FDatabaseName = databaseName;
    temp->SetKeepConnection(FKeepConnections);
    temp->SetTemporary(true);
    temp->SetSilentMode(true);
    db = temp.get();
    FTemporary.push_back(std::move(temp));
    created = true;
  }
  try {
    // If opening fails, a temporary database made by this call is freed again. One found already
    // existing is left as it was.
    db->Open();
  } catch (...) {
    if (created) FreeTemporary(db);
    throw;
  }
  // The reference count grows only after a successful open. Each successful call must be paired
  // with one CloseDatabase.
  ++db->FRefCount;
  return *db;
}

// The database stays connected while references remain, while KeepConnection is set, or while it
// is already inside its own Close. That last case is reached when Close closes datasets that
// release it again.
void TMRVSession::CloseDatabase(TMRVDatabase& database) {
  TSessionGuard guard;
  if (database.FRefCount > 0) --database.FRefCount;
  if (database.FRefCount > 0 || database.KeepConnection() || database.FClosing) return;
  // A temporary database with no datasets attached is destroyed. Any other database is only
  // disconnected.
  if (database.Temporary() && database.FDataSets.empty()) FreeTemporary(&database);
  else database.Close();
}

// A pointer that this session does not own is ignored. Ownership is moved out and the entry erased
// before destruction, so code the destructor reaches no longer finds the database in FTemporary.
void TMRVSession::FreeTemporary(TMRVDatabase* database) {
  TSessionGuard guard;
  const auto it = std::find_if(FTemporary.begin(), FTemporary.end(),
                               [&](const std::unique_ptr<TMRVDatabase>& p) { return p.get() == database; });
  if (it == FTemporary.end()) return;
  std::unique_ptr<TMRVDatabase> owned = std::move(*it);
  FTemporary.erase(it);
  owned.reset();
}

void TMRVSession::DropConnections() {
  TSessionGuard guard;
  std::vector<TMRVDatabase*> unused;
  // Candidates are collected first, because FreeTemporary erases from FTemporary and would
  // invalidate this loop's iterators.
  for (const auto& db : FTemporary) {
    if (db->FDataSets.empty() && db->FRefCount == 0) unused.push_back(db.get());
  }
  for (TMRVDatabase* db : unused) FreeTemporary(db);
}

// Returns the names in sorted order, not registration order.
std::vector<std::string> TMRVSession::GetDatabaseNames() const {
  std::vector<std::string> names;
  for (const TMRVDatabase* db : Databases()) names.push_back(db->DatabaseName());
  std::sort(names.begin(), names.end());
  return names;
}

// The database is opened and closed around the query, on the error path too. A temporary database
// made only for this call is freed again afterwards.
std::vector<std::string> TMRVSession::GetTableNames(std::string_view databaseName) {
  TMRVDatabase& db = OpenDatabase(databaseName);
  std::vector<std::string> names;
  try {
    names = db.GetTablesList();
  } catch (...) {
    CloseDatabase(db);
    throw;
  }
  CloseDatabase(db);
  return names;
}

// ---------------------------------------------------------------------------
// Database

TMRVDatabase::TMRVDatabase() {
  // A new component belongs to the default session until SetSessionName changes it.
  TSessionGuard guard;
  FSessionName = MRVDefaultSession().SessionName();
  AllDatabases().push_back(this);
}

TMRVDatabase::~TMRVDatabase() {
  TSessionGuard guard;
  try {
    Close();
  } catch (...) {
    // Closing the engine connection failed while the component goes away;
    // the connection object is freed all the same.
  }
  // Attached datasets lose their pointer here so that they never release a destroyed database
  // later.
  for (TMRVDataSet* ds : FDataSets) ds->FDatabase = nullptr;
  Erase(AllDatabases(), this);
}

void TMRVDatabase::CheckClosed() const {
  if (Connected()) MRVDatabaseError(errors::DatabaseIsOpen);
}

void TMRVDatabase::CheckOpen() const {
  if (!Connected()) MRVDatabaseError(errors::DatabaseIsClosed);
}

void TMRVDatabase::CheckDatabaseName() const {
  if (FDatabaseName.empty()) MRVDatabaseError(errors::DatabaseNameMissing);
}

// Renaming requires the component to be closed. A clash in the same session is allowed only when
// both components share handles. An unused temporary database with the clashing name is freed
// instead of raising an error.
void TMRVDatabase::SetDatabaseName(std::string_view name) {
  TSessionGuard guard;
  if (name == FDatabaseName) return;
  CheckClosed();
  if (!name.empty()) {
    for (TMRVDatabase* other : AllDatabases()) {
      if (other == this || !SameName(other->FSessionName, FSessionName) || !SameName(other->FDatabaseName, name))
        continue;
      if (other->FHandleShared && FHandleShared) continue;
      TMRVSession* session = Sessions().FindSession(FSessionName);
      if (other->FTemporary && other->FDataSets.empty() && other->FRefCount == 0 && session) {
        session->FreeTemporary(other);
        // The loop stops right after freeing, because the freed database's destructor erases it
        // from AllDatabases, the vector being walked.
        break;
      }
      MRVDatabaseError(errors::DuplicateDatabaseName, name);
    }
  }
  FDatabaseName = name;
}

// Changing the file name disconnects first, so the new path is only used on the next Open.
void TMRVDatabase::SetDatabaseFileName(std::string_view fileName) {
  if (fileName == FSettings.DatabaseFileName) return;
  Close();
  FSettings.DatabaseFileName = fileName;
}

void TMRVDatabase::SetSessionName(std::string_view name) {
  TSessionGuard guard;
  // The call is a no-op only when SameName matches and the lengths are equal. Otherwise the
  // component must be closed, and an empty name means the default session.
  if (SameName(name, FSessionName) && name.size() == FSessionName.size()) return;
  CheckClosed();
  FSessionName = name.empty() ? MRVDefaultSession().SessionName() : std::string(name);
}

// Raises InvalidSessionName if no session has this name, and opens the session as a side effect.
TMRVSession& TMRVDatabase::AttachedSession() const {
  TMRVSession& session = Sessions().GetSessionByName(FSessionName);
  session.Open();
  return session;
}

// Uses the error_code overload, so a file system error makes this false instead of throwing.
bool TMRVDatabase::Exists() const {
  std::error_code ec;
  return !FSettings.DatabaseFileName.empty() && std::filesystem::is_regular_file(FSettings.DatabaseFileName, ec);
}

void TMRVDatabase::Open() {
  TSessionGuard guard;
  if (Connected()) return;
  CheckDatabaseName();
  AttachedSession();
  // A sharer borrows the handle of another connected sharer with the same session and database
  // names. FOwnHandle stays empty, which is what marks it as a borrower for CloseSharers.
  if (FHandleShared) {
    for (TMRVDatabase* other : AllDatabases()) {
      if (other != this && other->FHandleShared && other->Connected() &&
          SameName(other->FSessionName, FSessionName) && SameName(other->FDatabaseName, FDatabaseName)) {
        FHandle = other->FHandle;
        return;
      }
    }
  }
  ConnectUnderLock();
}

void TMRVDatabase::ConnectUnderLock() {
  for (;;) {
    // Temporary databases skip the file check. Every other component needs an existing regular
    // file before the engine is asked.
    if (!FTemporary && !Exists()) MRVDatabaseError(errors::DatabaseFileDoesNotExist, FSettings.DatabaseFileName);
    CheckPasswordText(FSettings.Password);
    TMRVConnectionSettings settings = FSettings;
    settings.DatabaseName = FDatabaseName;
    // The session name reaches the engine only in multi-user mode. Otherwise an empty name is
    // sent.
    settings.SessionName = FSettings.MultiUser ? FSessionName : std::string();
    std::unique_ptr<TMRVEngineConnection> connection = MRVClientEngine().CreateConnection(settings);
    if (!connection) MRVDatabaseError(errors::DatabaseOpenError);
    try {
      connection->Connect();
    } catch (const EMRVException& e) {
      // On the password code, OnPassword takes priority. Without it, the prompts are used unless
      // the database is silent. A prompted password replaces FSettings.Password before the next
      // attempt.
      if (e.NativeError() != PasswordNeededCode) throw;
      const std::string refused = FSettings.Password;
      bool given = false;
      if (OnPassword) {
        given = OnPassword(*this);
      } else if (!FSilentMode && Prompts()) {
        std::string password;
        given = Prompts()->AskPassword(FDatabaseName, password);
        if (given) FSettings.Password = password;
      }
      // Given up, or the same refused password again: asking once more
      // would not end.
      if (!given || FSettings.Password == refused) throw;
      continue;
    }
    // Silent databases skip the repair question and connect as they are.
    if (connection->RepairNeeded() && !FSilentMode) {
      const bool repair = OnNeedRepair ? OnNeedRepair(*this)
                                       : (Prompts() && Prompts()->AskYesNo(NeedRepairQuestion));
      if (repair) {
        connection->Disconnect();
        connection.reset();
        // The connection is dropped before RepairFile, so the file is not held open. The loop then
        // starts over with the file check.
        RepairFile();
        continue;
      }
    }
    // The settings stored in the file replace the requested read-only mode, algorithm, page layout
    // and connection limit, so FSettings describes the open file.
    const TMRVConnectionSettings stored = connection->StoredSettings();
    FSettings.ReadOnly = stored.ReadOnly;
    FSettings.CryptoAlgorithm = stored.CryptoAlgorithm;
    FSettings.PageSize = stored.PageSize;
    FSettings.PageCountInExtent = stored.PageCountInExtent;
    FSettings.MaxConnections = stored.MaxConnections;
    FOwnHandle = std::move(connection);
    FHandle = FOwnHandle.get();
    return;
  }
}

// Always raises EngineNotAvailable, so choosing to repair ends the open with that error.
void TMRVDatabase::RepairFile() { MRVRaise(errors::EngineNotAvailable, "repair a database file"); }

void TMRVDatabase::CloseSharers() {
  for (TMRVDatabase* other : AllDatabases()) {
    // Only borrowers of this component's handle are closed. They are closed before the owner
    // disconnects, so none keeps a pointer to a dead connection.
    if (other != this && other->FHandle == FHandle && !other->FOwnHandle) other->Close();
  }
}

void TMRVDatabase::Close() {
  TSessionGuard guard;
  // FClosing makes nested calls return at once. This happens when closing datasets leads back to
  // CloseDatabase and Close.
  if (!Connected() || FClosing) return;
  FClosing = true;
  try {
    CloseDataSets();
    if (FOwnHandle) {
      CloseSharers();
      FOwnHandle->Disconnect();
    }
  } catch (...) {
    FOwnHandle.reset();
    FHandle = nullptr;
    FRefCount = 0;
    FClosing = false;
    throw;
  }
  FOwnHandle.reset();
  FHandle = nullptr;
  FRefCount = 0;
  FClosing = false;
}

void TMRVDatabase::CloseDataSets() {
  // Works on a copy, because each dataset's Close releases the database and erases the dataset
  // from FDataSets.
  const std::vector<TMRVDataSet*> list = FDataSets;
  for (TMRVDataSet* ds : list) ds->Close();
}

// The engine creates the file through a throwaway connection. The component itself stays closed
// afterwards.
void TMRVDatabase::CreateDatabase() {
  TSessionGuard guard;
  CheckDatabaseName();
  AttachedSession();
  CheckClosed();
  TMRVConnectionSettings settings = FSettings;
  settings.DatabaseName = FDatabaseName;
  settings.SessionName = FSettings.MultiUser ? FSessionName : std::string();
  CheckPasswordText(settings.Password);
  CheckCryptoAlgorithm(settings.CryptoAlgorithm);
  std::unique_ptr<TMRVEngineConnection> connection = MRVClientEngine().CreateConnection(settings);
  if (!connection) MRVDatabaseError(errors::CannotCreateDatabase);
  connection->CreateDatabase();
}

// The connection is made with the current settings so that the existing file can be opened, and
// the new settings are passed to the rebuild. FSettings takes the new values only after
// RebuildDatabase returns.
void TMRVDatabase::Rebuild(const TMRVConnectionSettings& newSettings, bool ignoreErrors, std::string& log) {
  TSessionGuard guard;
  CheckDatabaseName();
  AttachedSession();
  CheckClosed();
  CheckPasswordText(newSettings.Password);
  CheckCryptoAlgorithm(newSettings.CryptoAlgorithm);
  TMRVConnectionSettings settings = FSettings;
  settings.DatabaseName = FDatabaseName;
  settings.SessionName = FSettings.MultiUser ? FSessionName : std::string();
  std::unique_ptr<TMRVEngineConnection> connection = MRVClientEngine().CreateConnection(settings);
  if (!connection) MRVDatabaseError(errors::DatabaseOpenError);
  connection->RebuildDatabase(newSettings, ignoreErrors, log);
  FSettings.Password = newSettings.Password;
  FSettings.CryptoAlgorithm = newSettings.CryptoAlgorithm;
  FSettings.PageSize = newSettings.PageSize;
  FSettings.PageCountInExtent = newSettings.PageCountInExtent;
  FSettings.MaxConnections = newSettings.MaxConnections;
}

// With no new algorithm the current one is kept. Example: algorithm 2 with std::nullopt rebuilds
// with algorithm 2 and only the password changed.
void TMRVDatabase::ChangePassword(std::string_view newPassword,
                                  std::optional<TMRVCryptoAlgorithmNo> newCryptoAlgorithm) {
  TMRVConnectionSettings settings = FSettings;
  settings.Password = newPassword;
  settings.CryptoAlgorithm = newCryptoAlgorithm.value_or(FSettings.CryptoAlgorithm);
  std::string log;
  Rebuild(settings, false, log);
}

void TMRVDatabase::ChangeDatabaseSettings(std::string& log, bool ignoreErrors, std::string_view newPassword,
                                          TMRVCryptoAlgorithmNo newCryptoAlgorithm, int32_t newPageSize,
                                          int32_t newPageCountInExtent, int32_t newMaxConnections) {
  // A connection limit of 0 or less is refused before anything is rebuilt.
  if (newMaxConnections <= 0) MRVRaise(errors::MaxConnectionsNotPositive);
  TMRVConnectionSettings settings = FSettings;
  settings.Password = newPassword;
  settings.CryptoAlgorithm = newCryptoAlgorithm;
  settings.PageSize = newPageSize;
  settings.PageCountInExtent = newPageCountInExtent;
  settings.MaxConnections = newMaxConnections;
  Rebuild(settings, ignoreErrors, log);
}

// Runs on a throwaway connection built from the current settings and the database name. The
// component must be closed.
void TMRVDatabase::DeleteDatabase() {
  TSessionGuard guard;
  CheckDatabaseName();
  CheckClosed();
  TMRVConnectionSettings settings = FSettings;
  settings.DatabaseName = FDatabaseName;
  MRVClientEngine().CreateConnection(settings)->DeleteDatabase();
}

void TMRVDatabase::RenameDatabase(std::string_view newDatabaseFileName) {
  TSessionGuard guard;
  CheckDatabaseName();
  CheckClosed();
  TMRVConnectionSettings settings = FSettings;
  settings.DatabaseName = FDatabaseName;
  MRVClientEngine().CreateConnection(settings)->RenameDatabase(newDatabaseFileName);
  // The stored file name changes only after the engine call returns, so a failed rename keeps the
  // old path.
  FSettings.DatabaseFileName = newDatabaseFileName;
}

void TMRVDatabase::StartTransaction() {
  CheckOpen();
  // Nested transactions are refused. Only one transaction can be running per handle.
  if (FHandle->InTransaction()) MRVDatabaseError(errors::DatabaseInTransaction);
  FHandle->StartTransaction();
}

void TMRVDatabase::Commit(bool doFlushBuffers) {
  CheckOpen();
  FHandle->Commit(doFlushBuffers);
}

void TMRVDatabase::Rollback() {
  CheckOpen();
  FHandle->Rollback();
}

// Reports false for a closed database instead of raising the closed error.
bool TMRVDatabase::InTransaction() const { return Connected() && FHandle->InTransaction(); }

// Opens on demand and leaves the database connected afterwards.
std::vector<std::string> TMRVDatabase::GetTablesList() {
  Open();
  return FHandle->GetTablesList();
}

bool TMRVDatabase::TableExists(std::string_view tableName) {
  Open();
  return FHandle->TableExists(tableName);
}

// Does nothing when the database is closed.
void TMRVDatabase::FlushBuffers() {
  if (Connected()) FHandle->FlushBuffers();
}

int32_t TMRVDatabase::GetDBFileConnectionsCount() {
  Open();
  return FHandle->GetDBFileConnectionsCount();
}

void TMRVDatabase::AddDataSet(TMRVDataSet* dataSet) {
  TSessionGuard guard;
  // Adding the same dataset twice keeps a single entry.
  if (std::find(FDataSets.begin(), FDataSets.end(), dataSet) == FDataSets.end()) FDataSets.push_back(dataSet);
}

void TMRVDatabase::RemoveDataSet(TMRVDataSet* dataSet) {
  TSessionGuard guard;
  Erase(FDataSets, dataSet);
}

// ---------------------------------------------------------------------------
// Fields and dataset base

const TMRVClientValue& TMRVField::Value() const {
  // Reading a value on a closed dataset raises. The at() call also rejects a field number beyond
  // the current record.
  if (!FDataSet.Active()) MRVDatabaseError(errors::DatasetIsClosed);
  return FDataSet.FRecord.at(static_cast<size_t>(FFieldNo));
}

TMRVDataSet::TMRVDataSet() : FSessionName(MRVDefaultSession().SessionName()) {}

TMRVDataSet::~TMRVDataSet() {
  // The cursor goes before the fields and the database release. Detail links are cut both ways so
  // that no dataset keeps a pointer to this one.
  FCursor.reset();
  FFields.clear();
  for (TMRVDataSet* d : FDetails) d->FMaster = nullptr;
  if (FMaster) Erase(FMaster->FDetails, this);
  // Flags are cleared and the database is released directly rather than through ClearUsageFlag, so
  // UsageEnded does not run during destruction.
  FUsageFlags = 0;
  try {
    ReleaseDatabase();
  } catch (...) {
    // The database could not close while the dataset goes away; it stays as it is.
  }
}

void TMRVDataSet::CheckInactive() const {
  if (Active()) MRVDatabaseError(errors::DatasetIsOpen);
}

void TMRVDataSet::SetDatabaseName(std::string_view name) {
  CheckInactive();
  FDatabaseName = name;
  // The in-memory flag follows the name. SetInMemory(false) clears the flag but keeps the name.
  FInMemory = SameName(name, MemoryDatabaseName);
}

void TMRVDataSet::SetSessionName(std::string_view name) {
  CheckInactive();
  FSessionName = name;
}

void TMRVDataSet::SetInMemory(bool value) {
  CheckInactive();
  FInMemory = value;
  if (value) FDatabaseName = MemoryDatabaseName;
}

void TMRVDataSet::SetReadOnly(bool value) {
  CheckInactive();
  FReadOnly = value;
}

void TMRVDataSet::SetMaster(TMRVDataSet* master) {
  // Walks up from the proposed master. Example: if A is master of B and B is made master of A, the
  // walk from B reaches A, which is this dataset, and raises. Passing the dataset itself is
  // refused the same way.
  for (TMRVDataSet* m = master; m; m = m->FMaster) {
    if (m == this) MRVDatabaseError(errors::CircularDataLink);
  }
  if (FMaster) Erase(FMaster->FDetails, this);
  FMaster = master;
  if (master) master->FDetails.push_back(this);
}

void TMRVDataSet::NotifyDetails() {
  // Iterates a copy, because MasterChanged in a detail may change the detail links.
  const std::vector<TMRVDataSet*> details = FDetails;
  for (TMRVDataSet* d : details) d->MasterChanged();
}

void TMRVDataSet::AttachDatabase() {
  TSessionGuard guard;
  TMRVSession& session = Sessions().GetSessionByName(FSessionName);
  session.Open();
  // OpenDatabase raises the database's reference count. ReleaseDatabase gives it back through
  // CloseDatabase.
  TMRVDatabase& db = session.OpenDatabase(FDatabaseName);
  db.AddDataSet(this);
  FDatabase = &db;
}

void TMRVDataSet::ReleaseDatabase() {
  TSessionGuard guard;
  TMRVDatabase* db = FDatabase;
  if (!db) return;
  // The pointer is cleared first, so a second release does nothing. If the session has gone, the
  // database is detached but not closed.
  FDatabase = nullptr;
  db->RemoveDataSet(this);
  if (TMRVSession* session = Sessions().FindSession(db->SessionName())) session->CloseDatabase(*db);
}

void TMRVDataSet::SetUsageFlag(uint32_t flag) {
  // The database is attached only when the first flag goes on. If attaching throws, no flag is
  // set.
  if (FUsageFlags == 0) AttachDatabase();
  FUsageFlags |= flag;
}

void TMRVDataSet::ClearUsageFlag(uint32_t flag) {
  if (!(FUsageFlags & flag)) return;
  FUsageFlags &= ~flag;
  // The database is released only when the last flag goes off. It is released even if UsageEnded
  // throws, and the error is then passed on.
  if (FUsageFlags != 0) return;
  try {
    UsageEnded();
  } catch (...) {
    ReleaseDatabase();
    throw;
  }
  ReleaseDatabase();
}

void TMRVDataSet::Open() {
  if (Active()) return;
  if (FDatabaseName.empty()) MRVDatabaseError(errors::DatabaseNameBlank);
  // The usage flag is set before the cursor, so the database is open when CreateCursor runs.
  SetUsageFlag(ufOpened);
  try {
    FCursor = CreateCursor();
    if (!FCursor) MRVRaise(errors::ErrorCreatingTableHandle);
    const std::vector<TMRVEngineFieldDef>& defs = FCursor->FieldDefs();
    for (size_t i = 0; i < defs.size(); ++i)
      FFields.push_back(std::make_unique<TMRVField>(*this, static_cast<int>(i), defs[i]));
    FRecord.assign(defs.size(), TMRVClientValue());
    FCursor->InternalFirst();
    FBof = true;
    // The first fetch decides the end flag. An empty result leaves both FBof and FEof true.
    FEof = !Fetch(TMRVGetRecordMode::grmNext);
  } catch (...) {
    FCursor.reset();
    FFields.clear();
    FRecord.clear();
    FResultReadOnly = false;
    FEof = FBof = true;
    ClearUsageFlag(ufOpened);
    throw;
  }
  NotifyDetails();
}

void TMRVDataSet::Close() {
  const bool wasActive = Active();
  FCursor.reset();
  FFields.clear();
  FRecord.clear();
  FResultReadOnly = false;
  FEof = FBof = true;
  ClearUsageFlag(ufOpened);
  // Details are notified only when the dataset was actually open.
  if (wasActive) NotifyDetails();
}

bool TMRVDataSet::Fetch(TMRVGetRecordMode mode) {
  // The buffer is sized to the record and resized again after a good fetch, so FRecord keeps its
  // field count. On BOF or EOF the current record is left untouched.
  std::vector<TMRVClientValue> values(FRecord.size());
  TMRVRecordID id;
  switch (FCursor->GetRecordBuffer(mode, values, id)) {
    case TMRVGetRecordResult::grrOK:
      values.resize(FRecord.size());
      FRecord.swap(values);
      FRecordID = id;
      return true;
    case TMRVGetRecordResult::grrBOF:
    case TMRVGetRecordResult::grrEOF:
      return false;
    case TMRVGetRecordResult::grrError:
      break;
  }
  MRVRaise(errors::CannotRetrieveRecord);
}

void TMRVDataSet::Resync() {
  if (!Active()) MRVDatabaseError(errors::DatasetIsClosed);
  FBof = FEof = false;
  // Tries the current record, then the next, then the prior one. If all three fail, both flags are
  // set and the record is blanked to empty values.
  if (!Fetch(TMRVGetRecordMode::grmCurrent) && !Fetch(TMRVGetRecordMode::grmNext)) {
    FEof = true;
    if (!Fetch(TMRVGetRecordMode::grmPrior)) {
      FBof = true;
      FRecord.assign(FRecord.size(), TMRVClientValue());
    }
  }
  NotifyDetails();
}

// Goes to the first record (`last` false) or the last one: the cursor is
// placed before the edge and fetches towards the inside.
void TMRVDataSet::MoveToEdge(bool last) {
  if (!Active()) MRVDatabaseError(errors::DatasetIsClosed);
  if (last) {
    FCursor->InternalLast();
  } else {
    FCursor->InternalFirst();
  }
  // For First, FBof is set and FEof becomes true only when no record follows. For Last, the roles
  // are swapped.
  bool& atEdge = last ? FEof : FBof;
  bool& atOtherEdge = last ? FBof : FEof;
  atEdge = true;
  atOtherEdge = !Fetch(last ? TMRVGetRecordMode::grmPrior : TMRVGetRecordMode::grmNext);
  NotifyDetails();
}

// One record forward or back; at the end already, nothing happens.
void TMRVDataSet::Step(bool forward) {
  if (!Active()) MRVDatabaseError(errors::DatasetIsClosed);
  bool& ahead = forward ? FEof : FBof;
  bool& behind = forward ? FBof : FEof;
  // Moving from the end the dataset already reports does nothing and notifies no one.
  if (ahead) return;
  if (Fetch(forward ? TMRVGetRecordMode::grmNext : TMRVGetRecordMode::grmPrior)) {
    behind = false;
    NotifyDetails();
  } else {
    ahead = true;
  }
}

void TMRVDataSet::First() { MoveToEdge(false); }
void TMRVDataSet::Last() { MoveToEdge(true); }
void TMRVDataSet::Next() { Step(true); }
void TMRVDataSet::Prior() { Step(false); }

// A closed dataset reports 0 records instead of raising an error.
int64_t TMRVDataSet::RecordCount() const { return FCursor ? FCursor->GetRecordCount() : 0; }

TMRVField* TMRVDataSet::FindField(std::string_view name) {
  for (auto& f : FFields) {
    // Returns the first field whose name matches, in cursor order.
    if (SameName(f->FieldName(), name)) return f.get();
  }
  return nullptr;
}

TMRVField& TMRVDataSet::FieldByName(std::string_view name) {
  if (TMRVField* f = FindField(name)) return *f;
  // Raises instead of returning null, unlike FindField.
  MRVDatabaseError(errors::FieldNotFound, name);
}

}  // namespace veltrane
