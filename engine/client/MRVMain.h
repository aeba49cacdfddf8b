// The client components through which the program reaches the engine: the
// session list and sessions, the database component, the dataset base with
// its fields, and the SQL query. A program owns database and query objects,
// hands SQL text with named parameters to a query and reads its result row by
// row, field by field.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/MRVClientEngine.h"
#include "client/MRVClientErrors.h"
#include "client/MRVClientValue.h"
#include "client/MRVParams.h"

namespace veltrane {

class TMRVSession;
class TMRVDatabase;
class TMRVDataSet;

// The process-wide critical section that serialises session activation,
// database lookup and database opening and closing (re-entrant).
void LockSession();
void UnlockSession();

// Questions the components ask the user when a database file needs repair or
// a password. The engine shows no windows: the program installs prompts of
// its own; without them every question is answered "no".
class TMRVClientPrompts {
 public:
  virtual ~TMRVClientPrompts() = default;
  virtual bool AskYesNo(std::string_view text) = 0;
  virtual void ShowMessage(std::string_view text) = 0;
  // Asks for the password of `databaseName`; false when cancelled.
  virtual bool AskPassword(std::string_view databaseName, std::string& password) = 0;
};
std::unique_ptr<TMRVClientPrompts> MRVSetClientPrompts(std::unique_ptr<TMRVClientPrompts> prompts);

// The list of all sessions of the process. The first session added is the
// default one, "Default", created with the list.
class TMRVSessionList {
  struct TKey {
    explicit TKey() = default;
  };

 public:
  ~TMRVSessionList();
  TMRVSessionList(const TMRVSessionList&) = delete;
  TMRVSessionList& operator=(const TMRVSessionList&) = delete;

  // Empty name: the default session; otherwise a case-insensitive match or null.
  TMRVSession* FindSession(std::string_view name) const;
  // As FindSession; a missing session raises "Invalid session name '%s'" (20002).
  TMRVSession& GetSessionByName(std::string_view name) const;
  // Finds or creates the session and activates it.
  TMRVSession& OpenSession(std::string_view name);
  std::vector<std::string> GetSessionNames() const;
  int Count() const;
  TMRVSession& CurrentSession() const;
  void SetCurrentSession(TMRVSession& session);

 private:
  friend class TMRVSession;
  friend TMRVSessionList& Sessions();
  TMRVSessionList();
  void Add(TMRVSession* session);
  void Remove(TMRVSession* session);
  int TakeSessionNumber();
  void ReleaseSessionNumber(int number);

  std::vector<TMRVSession*> FSessions;
  std::vector<std::unique_ptr<TMRVSession>> FOwned;  // sessions created by OpenSession
  std::vector<bool> FSessionNumbers;
  TMRVSession* FCurrent = nullptr;
};

// The session list, created on first use together with the default session.
TMRVSessionList& Sessions();
TMRVSession& MRVDefaultSession();

class TMRVSession {
 public:
  explicit TMRVSession(std::string sessionName = {});
  // The default session, created by the session list itself.
  TMRVSession(TMRVSessionList::TKey, std::string sessionName);
  ~TMRVSession();
  TMRVSession(const TMRVSession&) = delete;
  TMRVSession& operator=(const TMRVSession&) = delete;

  const std::string& SessionName() const { return FSessionName; }
  void SetSessionName(std::string_view name);
  bool Active() const { return FActive; }
  void SetActive(bool value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  bool KeepConnections() const { return FKeepConnections; }
  void SetKeepConnections(bool value) { FKeepConnections = value; }
  // When on, the session is named from `ownerName` and a free session number ("Form1_2").
  bool AutoSessionName() const { return FAutoSessionName; }
  void SetAutoSessionName(bool value, std::string_view ownerName = "Session");
  std::function<void(TMRVSession&)> OnStartup;

  // The database of that name in this session (case-insensitive), or null.
  TMRVDatabase* FindDatabase(std::string_view databaseName) const;
  // Finds the database, or creates a temporary one of that name, opens it
  // and counts one more user.
  TMRVDatabase& OpenDatabase(std::string_view databaseName);
  // One user less; at none, a database without KeepConnection is closed (a
  // temporary one freed).
  void CloseDatabase(TMRVDatabase& database);
  // Frees the temporary databases no dataset uses.
  void DropConnections();
  std::vector<std::string> GetDatabaseNames() const;  // sorted
  std::vector<std::string> GetTableNames(std::string_view databaseName);

 private:
  std::vector<TMRVDatabase*> Databases() const;
  void FreeTemporary(TMRVDatabase* database);
  friend class TMRVDatabase;

  std::string FSessionName;
  bool FActive = false;
  bool FKeepConnections = true;
  bool FAutoSessionName = false;
  int FSessionNumber = 0;
  std::vector<std::unique_ptr<TMRVDatabase>> FTemporary;
};

class TMRVDatabase {
 public:
  TMRVDatabase();
  ~TMRVDatabase();
  TMRVDatabase(const TMRVDatabase&) = delete;
  TMRVDatabase& operator=(const TMRVDatabase&) = delete;

  const std::string& DatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(std::string_view name);
  const std::string& DatabaseFileName() const { return FSettings.DatabaseFileName; }
  // Closes the database first.
  void SetDatabaseFileName(std::string_view fileName);
  const std::string& SessionName() const { return FSessionName; }
  void SetSessionName(std::string_view name);
  bool Connected() const { return FHandle != nullptr; }
  void SetConnected(bool value) { value ? Open() : Close(); }
  bool Exclusive() const { return FSettings.Exclusive; }
  void SetExclusive(bool value) { CheckClosed(), FSettings.Exclusive = value; }
  bool ReadOnly() const { return FSettings.ReadOnly; }
  void SetReadOnly(bool value) { CheckClosed(), FSettings.ReadOnly = value; }
  bool MultiUser() const { return FSettings.MultiUser; }
  void SetMultiUser(bool value) { CheckClosed(), FSettings.MultiUser = value; }
  int32_t MaxConnections() const { return FSettings.MaxConnections; }
  void SetMaxConnections(int32_t value) { CheckClosed(), FSettings.MaxConnections = value; }
  const std::string& Password() const { return FSettings.Password; }
  void SetPassword(std::string_view value) { FSettings.Password = value; }
  bool KeepConnection() const { return FKeepConnection; }
  void SetKeepConnection(bool value) { FKeepConnection = value; }
  bool HandleShared() const { return FHandleShared; }
  void SetHandleShared(bool value) { CheckClosed(), FHandleShared = value; }
  bool SilentMode() const { return FSilentMode; }
  void SetSilentMode(bool value) { FSilentMode = value; }
  bool DisableTempFiles() const { return FSettings.DisableTempFiles; }
  void SetDisableTempFiles(bool value) { CheckClosed(), FSettings.DisableTempFiles = value; }
  int32_t PageSize() const { return FSettings.PageSize; }
  void SetPageSize(int32_t value) { CheckClosed(), FSettings.PageSize = value; }
  int32_t PageCountInExtent() const { return FSettings.PageCountInExtent; }
  void SetPageCountInExtent(int32_t value) { CheckClosed(), FSettings.PageCountInExtent = value; }
  TMRVCryptoAlgorithmNo CryptoAlgorithm() const { return FSettings.CryptoAlgorithm; }
  void SetCryptoAlgorithm(TMRVCryptoAlgorithmNo value) { CheckClosed(), FSettings.CryptoAlgorithm = value; }
  // Full (the default): a commit that returned survives a power failure.
  // Off: commits are not flushed; they stay atomic when the program dies,
  // but not when the machine does.
  TMRVDurability Durability() const { return FSettings.Durability; }
  void SetDurability(TMRVDurability value) { CheckClosed(), FSettings.Durability = value; }
  bool Temporary() const { return FTemporary; }
  void SetTemporary(bool value) { FTemporary = value; }

  // Asked for a password when the file needs one; answers whether one was set.
  std::function<bool(TMRVDatabase&)> OnPassword;
  // Answers whether a file that was not closed correctly is repaired.
  std::function<bool(TMRVDatabase&)> OnNeedRepair;

  void Open();
  void Close();
  // Creates the database file from the properties; the database stays closed.
  void CreateDatabase();
  void DeleteDatabase();
  void RenameDatabase(std::string_view newDatabaseFileName);
  // Rebuilds the closed database's file enciphered with `newPassword` (in
  // clear when empty) and the cipher (the current one when not given); then
  // Password and CryptoAlgorithm take them. A failure leaves the file as it
  // was.
  void ChangePassword(std::string_view newPassword, std::optional<TMRVCryptoAlgorithmNo> newCryptoAlgorithm = {});
  // Rebuilds the closed database's file with new settings; then the
  // properties take them. `newMaxConnections` <= 0 is refused.
  void ChangeDatabaseSettings(std::string& log, bool ignoreErrors, std::string_view newPassword,
                              TMRVCryptoAlgorithmNo newCryptoAlgorithm, int32_t newPageSize,
                              int32_t newPageCountInExtent, int32_t newMaxConnections);
  void StartTransaction();
  void Commit(bool doFlushBuffers = true);
  void Rollback();
  bool InTransaction() const;
  std::vector<std::string> GetTablesList();
  bool TableExists(std::string_view tableName);
  // The database file exists.
  bool Exists() const;
  void FlushBuffers();
  void CloseDataSets();
  int32_t GetDBFileConnectionsCount();

  // The engine's connection while connected.
  TMRVEngineConnection* Handle() const { return FHandle; }
  int RefCount() const { return FRefCount; }
  int DataSetCount() const { return static_cast<int>(FDataSets.size()); }

 private:
  friend class TMRVSession;
  friend class TMRVDataSet;
  void CheckClosed() const;
  void CheckOpen() const;
  void CheckDatabaseName() const;
  TMRVSession& AttachedSession() const;
  void ConnectUnderLock();
  void Rebuild(const TMRVConnectionSettings& newSettings, bool ignoreErrors, std::string& log);
  void RepairFile();
  void CloseSharers();
  void AddDataSet(TMRVDataSet* dataSet);
  void RemoveDataSet(TMRVDataSet* dataSet);

  std::string FDatabaseName;
  std::string FSessionName;
  TMRVConnectionSettings FSettings;
  bool FKeepConnection = true;
  bool FHandleShared = false;
  bool FSilentMode = false;
  bool FTemporary = false;
  std::unique_ptr<TMRVEngineConnection> FOwnHandle;
  TMRVEngineConnection* FHandle = nullptr;  // own or borrowed through HandleShared
  int FRefCount = 0;
  bool FClosing = false;
  std::vector<TMRVDataSet*> FDataSets;
};

// A field of an open dataset: reads the value of the current record.
class TMRVField {
 public:
  TMRVField(TMRVDataSet& dataSet, int fieldNo, TMRVEngineFieldDef def)
      : FDataSet(dataSet), FFieldNo(fieldNo), FDef(std::move(def)) {}
  const std::string& FieldName() const { return FDef.Name; }
  TMRVFieldKind DataType() const { return FDef.Kind; }
  int32_t Size() const { return FDef.Size; }
  int FieldNo() const { return FFieldNo; }

  const TMRVClientValue& Value() const;
  bool IsNull() const { return Value().IsNull(); }
  std::string AsString() const { return Value().AsString(); }
  int64_t AsInteger() const { return Value().AsInteger(FDef.Name); }
  double AsFloat() const { return Value().AsFloat(FDef.Name); }
  TMRVCurrencyUnits AsCurrency() const { return Value().AsCurrency(FDef.Name); }
  TMRVTimeStamp AsDateTime() const { return Value().AsDateTime(FDef.Name); }
  bool AsBoolean() const { return Value().AsBoolean(FDef.Name); }

 private:
  TMRVDataSet& FDataSet;
  int FFieldNo;
  TMRVEngineFieldDef FDef;
};

// The dataset base: the database it works on, the usage flags that keep the
// database attached, the cursor of the open result and its fields.
class TMRVDataSet {
 public:
  // Usage flags: the database is attached while any is set.
  static constexpr uint32_t ufOpened = 1u << 0;
  static constexpr uint32_t ufExecutingSQL = 1u << 2;
  static constexpr uint32_t ufInTransaction = 1u << 10;

  TMRVDataSet();
  virtual ~TMRVDataSet();
  TMRVDataSet(const TMRVDataSet&) = delete;
  TMRVDataSet& operator=(const TMRVDataSet&) = delete;

  const std::string& DatabaseName() const { return FDatabaseName; }
  // "MEMORY" in any case switches InMemory on.
  void SetDatabaseName(std::string_view name);
  const std::string& SessionName() const { return FSessionName; }
  void SetSessionName(std::string_view name);
  bool InMemory() const { return FInMemory; }
  // On sets DatabaseName to "MEMORY".
  void SetInMemory(bool value);
  // Also true while the open result cannot be changed.
  bool ReadOnly() const { return FReadOnly || FResultReadOnly; }
  void SetReadOnly(bool value);
  std::string_view CurrentVersion() const { return "7.92 "; }
  TMRVDatabase* Database() const { return FDatabase; }
  uint32_t UsageFlags() const { return FUsageFlags; }

  bool Active() const { return FCursor != nullptr; }
  void SetActive(bool value) { value ? Open() : Close(); }
  void Open();
  void Close();
  void First();
  void Last();
  void Next();
  void Prior();
  bool Eof() const { return FEof; }
  bool Bof() const { return FBof; }
  int64_t RecordCount() const;
  TMRVRecordID RecordID() const { return FRecordID; }

  int FieldCount() const { return static_cast<int>(FFields.size()); }
  TMRVField& Field(int index) { return *FFields.at(static_cast<size_t>(index)); }
  // Case-insensitive; null when missing.
  TMRVField* FindField(std::string_view name);
  // As FindField; a missing field raises "Field '%s' not found".
  TMRVField& FieldByName(std::string_view name);


 protected:
  // Creates the cursor of the result (the database is attached).
  virtual std::unique_ptr<TMRVEngineCursor> CreateCursor() = 0;
  // The last usage flag was cleared; the database is released next.
  virtual void UsageEnded() {}
  // The master's current record or open state changed.
  virtual void MasterChanged() {}

  void SetUsageFlag(uint32_t flag);
  void ClearUsageFlag(uint32_t flag);
  void CheckInactive() const;
  void NotifyDetails();
  void SetResultReadOnly(bool value) { FResultReadOnly = value; }
  // Reads the cursor's current record again; when it is gone, the next one
  // (or the prior one, or none at the end of an empty view) becomes current.
  void Resync();
  TMRVDataSet* Master() const { return FMaster; }
  void SetMaster(TMRVDataSet* master);

 private:
  friend class TMRVField;
  friend class TMRVDatabase;
  bool Fetch(TMRVGetRecordMode mode);
  void MoveToEdge(bool last);
  void Step(bool forward);
  void AttachDatabase();
  void ReleaseDatabase();

  std::string FDatabaseName;
  std::string FSessionName;
  bool FInMemory = false;
  bool FReadOnly = false;
  bool FResultReadOnly = false;
  TMRVDatabase* FDatabase = nullptr;
  uint32_t FUsageFlags = 0;
  std::unique_ptr<TMRVEngineCursor> FCursor;
  std::vector<std::unique_ptr<TMRVField>> FFields;
  std::vector<TMRVClientValue> FRecord;
  TMRVRecordID FRecordID;
  bool FEof = true;
  bool FBof = true;
  std::vector<TMRVDataSet*> FDetails;
  TMRVDataSet* FMaster = nullptr;
};

}  // namespace veltrane

// The query component lives in its own unit; its users include it with this one.
#include "client/MRVQuery.h"
