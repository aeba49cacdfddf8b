// The engine as the client components see it: a connection to one database
// file (the engine's local session), an SQL processor that runs a script with
// parameters, and the cursor of a result. The engine of local sessions
// (MRVLocalConnection) serves unless another implementation is registered
// with MRVSetClientEngine (tests register stand-ins).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/MRVExcept.h"
#include "base/MRVFileOps.h"
#include "client/MRVClientValue.h"

namespace veltrane {

class TMRVParam;

// Cipher number of an encrypted file; 0 is Rijndael with 128-bit blocks, the default.
using TMRVCryptoAlgorithmNo = uint8_t;
inline constexpr TMRVCryptoAlgorithmNo MRVDefaultCryptoAlgorithm = 0;

// What a database component hands to the engine's local session.
struct TMRVConnectionSettings {
  std::string DatabaseName;
  std::string DatabaseFileName;
  std::string Password;  // UTF-8; the engine stores it as 8-bit text
  std::string SessionName;  // given only for a multi-user database
  TMRVCryptoAlgorithmNo CryptoAlgorithm = MRVDefaultCryptoAlgorithm;
  int32_t PageSize = 4096;
  int32_t PageCountInExtent = 8;
  int32_t MaxConnections = 500;
  bool ReadOnly = false;
  bool Exclusive = false;
  bool MultiUser = false;
  bool DisableTempFiles = false;
  // Whether each commit waits for the device (the engine's disk database
  // takes it with SetDurability when it connects).
  TMRVDurability Durability = TMRVDurability::drFull;
};

// The engine's connection to one database file.
class TMRVEngineConnection {
 public:
  virtual ~TMRVEngineConnection() = default;
  // Creates the database file from the settings.
  virtual void CreateDatabase() = 0;
  virtual void Connect() = 0;
  virtual void Disconnect() = 0;
  virtual bool Connected() const = 0;
  // The file was not closed correctly and asks for repair.
  virtual bool RepairNeeded() const = 0;
  // The settings as stored in the file and the engine's read-only answer,
  // read back after connecting.
  virtual TMRVConnectionSettings StoredSettings() const = 0;
  virtual void StartTransaction() = 0;
  virtual void Commit(bool doFlushBuffers) = 0;
  virtual void Rollback() = 0;
  virtual bool InTransaction() const = 0;
  virtual void FlushBuffers() = 0;
  virtual std::vector<std::string> GetTablesList() = 0;
  virtual bool TableExists(std::string_view tableName) = 0;
  virtual int32_t GetDBFileConnectionsCount() = 0;
  // Removes or renames the database file (and whatever belongs to it); the
  // connection is not connected.
  virtual void DeleteDatabase() = 0;
  virtual void RenameDatabase(std::string_view newDatabaseFileName) = 0;
  // Rebuilds the file (the connection is not connected) with the password,
  // cipher and geometry of `newSettings` (a page size, extent size or
  // connection limit of 0 keeps the file's own): a new file is written beside it
  // and renamed over it only when whole and durable, so a failure leaves the
  // old file as it was. Problems met while copying, when `ignoreErrors`, are
  // added to `log` instead of raised.
  virtual void RebuildDatabase(const TMRVConnectionSettings& /*newSettings*/, bool /*ignoreErrors*/,
                               std::string& /*log*/) {
    MRVRaise(errors::EngineNotAvailable, "rebuild a database file");
  }
  // Copies every table into a fresh file with the settings of `newSettings`
  // (the connection is not connected); its DatabaseFileName is the file to
  // write, which the copy replaces only when whole. With `ignoreErrors` what
  // cannot be copied is left out with a log line. Answers false when a
  // progress handler stopped it (nothing is replaced then).
  virtual bool CopyDatabase(const TMRVConnectionSettings& /*newSettings*/, bool /*ignoreErrors*/,
                            std::string& /*log*/) {
    MRVRaise(errors::EngineNotAvailable, "copy a database file");
  }
  // Gives the file's unused pages at its end back (the connection is not
  // connected; it is opened exclusively for this).
  virtual void TruncateDatabase() { MRVRaise(errors::EngineNotAvailable, "truncate a database file"); }
};

// A field of a result as the cursor describes it.
struct TMRVEngineFieldDef {
  std::string Name;
  TMRVFieldKind Kind = TMRVFieldKind::ftUnknown;
  int32_t Size = 0;
};


// The identity of a record: page number and item number in the page.
struct TMRVRecordID {
  int32_t PageNo = -1;
  uint16_t PageItemNo = 0;
};

// The cursor of a result.
class TMRVEngineCursor {
 public:
  virtual ~TMRVEngineCursor() = default;
  // The visible fields, in order.
  virtual const std::vector<TMRVEngineFieldDef>& FieldDefs() const = 0;
  // Position before the first or after the last record.
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  // Fetches the next, prior or current record into `values` (one per visible field).
  virtual TMRVGetRecordResult GetRecordBuffer(TMRVGetRecordMode mode, std::vector<TMRVClientValue>& values,
                                              TMRVRecordID& recordID) = 0;
  virtual int64_t GetRecordCount() = 0;
};

// The engine's SQL processor for one query.
class TMRVEngineStatement {
 public:
  virtual ~TMRVEngineStatement() = default;
  // Stores the text and the modes; the text is parsed when it runs.
  virtual void PrepareStatement(std::string_view sqlText, bool requestLive, bool inMemory) = 0;
  // Runs the whole script on `connection` (the query's database) with the parameters (each a name, a data type and a value) and returns
  // the cursor of the last statement positioned on its first record, or null
  // when that statement has no result.
  virtual std::unique_ptr<TMRVEngineCursor> OpenQuery(TMRVEngineConnection* connection,
                                                      std::span<const TMRVParam* const> params) = 0;
  virtual void ExecuteQuery(TMRVEngineConnection* connection, std::span<const TMRVParam* const> params) = 0;
  // Rows changed by the last run, summed over its statements.
  virtual int64_t RowsAffected() const = 0;
  // Whether the result of the last run can be changed.
  virtual bool ResultReadOnly() const = 0;
  // Frees what the last run left (its statement, its result and the cursor
  // OpenQuery handed back) and answers whether this object may serve another
  // run of the same text; false: the caller frees it.
  virtual bool EndRun() { return false; }
};

// Creates the engine's objects for the client components.
class TMRVClientEngine {
 public:
  virtual ~TMRVClientEngine() = default;
  virtual std::unique_ptr<TMRVEngineConnection> CreateConnection(const TMRVConnectionSettings& settings) = 0;
  virtual std::unique_ptr<TMRVEngineStatement> CreateStatement() = 0;
};

// The registered engine (the engine of local sessions until one is set).
TMRVClientEngine& MRVClientEngine();
// Registers `engine` and returns the one it replaces (null for the engine
// of local sessions); null restores the engine of local sessions.
std::unique_ptr<TMRVClientEngine> MRVSetClientEngine(std::unique_ptr<TMRVClientEngine> engine);
// A number that changes whenever an engine is registered: a statement kept
// for another run is used again only under the engine that made it.
uint64_t MRVClientEngineGeneration();

}  // namespace veltrane
