// The DDL statements: CREATE TABLE, DROP TABLE, TRUNCATE TABLE, ALTER TABLE,
// RENAME TABLE, CREATE [UNIQUE] INDEX and DROP INDEX.
//
// Each statement is a statement class of the SQL processor: it parses
// itself from the lexer's current command and does its work in ExecSQL
// against the session of the query that runs it, through that session's
// table operations (TMRVTableOperations). The processor leaves the reading
// position on the object keyword (TABLE after CREATE, DROP or ALTER; INDEX
// after DROP; UNIQUE or INDEX after CREATE), on TRUNCATE itself, or, for
// RENAME, on the table name.
//
// The table statements wrap the table operations' errors into their own
// message ("Error creating table: '%s'" and so on, the underlying message as
// %s); CREATE INDEX and DROP INDEX let them pass unchanged. ALTER TABLE
// raises its own errors (a column named twice or missing) before it changes
// anything; a restructure the rows do not allow leaves the table as it was.
//
// A column of a statement (TSQLFieldDef) carries a flag per attribute: only
// the attributes the statement gave reach the table, so ALTER TABLE ...
// MODIFY overwrites exactly what it names. A default value is always stored
// as a value whose text is an expression: a quoted text is stored as a quoted
// literal of itself (its double quotes doubled), so that every new row
// receives exactly the text and never an expression read out of it.
//
// A statement names its table in the current database, in the in-memory
// database (MEMORY, or a query in memory) or in another database file
// (`file.table`); for the last two it connects a session of its own for the
// duration of ExecSQL, with the query session's name.
//
// Bounds: a statement holds at most kMaxDDLElements columns and as many
// indexes; numbers are range-checked before they are stored.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/MRVConstraints.h"
#include "core/MRVLocalEngine.h"
#include "core/MRVMetadata.h"
#include "core/MRVTableMetadata.h"
#include "core/MRVTableOperations.h"
#include "core/MRVVariant.h"
#include "sql/MRVLexer.h"
#include "sql/MRVSQLCommand.h"

namespace veltrane {

inline constexpr int32_t kMaxDDLElements = 4096;

// One column of an index clause.
struct TMRVIndexField {
  std::string FieldName;  // 8-bit text, as written
  bool desc = false;
  bool nocase = false;
};

// An index clause of a statement (named apart from the engine's TMRVIndex,
// the B-tree index of a table); an empty name is made from the kind and the
// columns.
struct TMRVIndexClause {
  std::string IndexName;
  bool Unique = false;
  bool Primary = false;
  std::vector<TMRVIndexField> IndexFields;
};

// The name an index clause gets: its own, or "C_PK", "C_Unique" or "i"
// followed by "$" and each column's name.
std::string MRVIndexClauseName(const TMRVIndexClause& index);
// The index definition of a clause (primary implies unique).
void MRVIndexClauseToDef(const TMRVIndexClause& index, TMRVIndexDef& def);

// One column of a statement with a flag per given attribute.
struct TSQLFieldDef {
  std::string FieldName;  // 8-bit text, as written
  bool CreateIfNotExists = false;

  bool newFieldType = false;
  TMRVAdvancedFieldType FieldType = aftUnknown;
  bool newLength = false;
  int32_t Length = 0;
  bool newRequired = false;
  bool Required = false;
  bool newAutoincIncrement = false;
  int64_t AutoincIncrement = 1;
  bool newAutoincLastValue = false;
  int64_t AutoincLastValue = 0;
  bool newAutoincMinValue = false;
  int64_t AutoincMinValue = 0;
  bool newAutoincMaxValue = false;
  int64_t AutoincMaxValue = INT64_MAX;
  bool newAutoincCycled = false;
  bool AutoincCycled = false;
  bool newBlobBlockSize = false;
  int32_t BlobBlockSize = 0;
  bool newBlobCompressionAlgorithm = false;
  uint8_t BlobCompressionAlgorithm = 0;
  bool newBlobCompressionMode = false;
  uint8_t BlobCompressionMode = 0;
  bool newDefaultValue = false;
  TMRVVariant DefaultValue;
  bool newMinValue = false;
  TMRVVariant MinValue;
  bool newMaxValue = false;
  TMRVVariant MaxValue;
  bool newPrimaryKey = false;
  bool PrimaryKey = false;
  bool newUnique = false;
  bool Unique = false;

  // Copies the given attributes onto `column` (the others stay); the name
  // is set only when `setName`.
  void ApplyTo(TMRVColumnDeclaration& column, bool setName) const;
};

// The columns of a statement in statement order.
class TSQLFieldDefs {
 public:
  TSQLFieldDef& AddCreated();
  int32_t GetCount() const { return static_cast<int32_t>(FDefs.size()); }
  TSQLFieldDef& GetDef(int32_t index) { return *FDefs.at(static_cast<size_t>(index)); }
  const TSQLFieldDef& GetDef(int32_t index) const { return *FDefs.at(static_cast<size_t>(index)); }

 private:
  std::vector<std::unique_ptr<TSQLFieldDef>> FDefs;
};

// What a statement runs against: the query's session (which must outlive the
// call) and whether the query works in memory.
struct TMRVDDLContext {
  TMRVLocalSession& Session;
  bool InMemory = false;
};

// Base of the DDL statements: the token routines they add to the command
// base's. The lexer and the query context must outlive the statement.
class TMRVDDLCommand : public TMRVSQLCommand {
 public:
  // Runs Execute on the query's session; the other arguments concern
  // statements with a result and are ignored. RowsAffected stays 0.
  void ExecSQL(TMRVSQLQueryContext& query, bool isRoot, bool requestLive, bool& readOnly, TMRVAO* parentQueryAO,
               TMRVCursor* parentCursor) final;
  virtual void Execute(const TMRVDDLContext& context) = 0;

 protected:
  // Starts on the lexer's current token.
  TMRVDDLCommand(TMRVLexer& lexer, TMRVSQLQueryContext& query);

  // Moves to the next token; false (Token then tktNone) at the end.
  bool NextToken();
  // NextToken, failing with `endError` at the end of the command.
  void ExpectNext(const TMRVErrorDef& endError);
  // Raises `error` with the current token's text, line and column.
  [[noreturn]] void Fail(const TMRVErrorDef& error) const { RaiseAt(error, Token); }
  // Raises `error` at the line and column of the command's last token (where
  // Token stands past the end).
  [[noreturn]] void FailAtEnd(const TMRVErrorDef& error) const;
  // Raises "Token '%s' expected ..." naming `expected` and the current token.
  [[noreturn]] void FailExpected(const TMRVErrorDef& error, std::string_view expected) const;
  // A word, quoted or bracketed text or reserved word.
  bool IsName() const;
  bool Is(TTokenType type) const { return Token.TokenType == type; }
  bool IsWord(TReservedWord word) const { return IsReservedWord(Token, word); }
  // The token's text, or for a parameter its value as text.
  std::string TokenText() const { return NameOf(Token); }
};

// The table statements' shared parts: the table reference, the element list
// and the columns and indexes it declares.
class TMRVDDLTableManipulation : public TMRVDDLCommand {
 public:
  TMRVDDLTableManipulation(TMRVLexer& lexer, TMRVSQLQueryContext& query) : TMRVDDLCommand(lexer, query) {}

  std::string Password;
  std::string DatabaseName;
  std::string TableName;
  std::string TableAlias;
  TSQLFieldDefs SQLFieldDefs;
  std::vector<TMRVIndexClause> Indexes;

 protected:
  // The table reference from the current token.
  void ParseReference();
  // `(` element { `,` element } `)` from the current token `(`; leaves the
  // position on the closing `)`.
  void ParseElementList();
  // Raises DDLUnexpectedToken when a token follows the current one.
  void CheckNothingFollows();
  // The columns of the statement as declarations, in order.
  std::vector<TMRVTableColumn> ColumnDeclarations() const;
  // The statement's index clauses as definitions.
  void BuildIndexDefs(TMRVIndexDefs& defs) const;

 private:
  void ParseIndexClause(bool unique, bool primary, bool anyTokenIsName);
  void ParseIndexColumns(TMRVIndexClause& index);
  void ParseColumn();
  void ParseColumnType(TSQLFieldDef& def);
  void ParseAutoincSettings(TSQLFieldDef& def);
  void ParseColumnOptions(TSQLFieldDef& def);
  void ParseDefault(TSQLFieldDef& def);
  int64_t ReadInteger(const TMRVErrorDef& error) const;
  // As ReadInteger, with a minus sign before the literal when it is
  // negative (the lexer makes the sign a token of its own); the position
  // ends on the literal. The end of the command there fails with `endError`.
  int64_t ReadSignedInteger(const TMRVErrorDef& error, const TMRVErrorDef& endError);
  void AddIndex(TMRVIndexClause index);
};

class TMRVDDLCreateTable : public TMRVDDLTableManipulation {
 public:
  TMRVDDLCreateTable(TMRVLexer& lexer, TMRVSQLQueryContext& query) : TMRVDDLTableManipulation(lexer, query) {}
  void Parse() override;
  void Execute(const TMRVDDLContext& context) override;
  bool FCreateIfNotExists = false;

};

class TMRVDDLDropTable : public TMRVDDLTableManipulation {
 public:
  TMRVDDLDropTable(TMRVLexer& lexer, TMRVSQLQueryContext& query) : TMRVDDLTableManipulation(lexer, query) {}
  void Parse() override;
  void Execute(const TMRVDDLContext& context) override;

};

class TMRVDDLTruncateTable : public TMRVDDLTableManipulation {
 public:
  TMRVDDLTruncateTable(TMRVLexer& lexer, TMRVSQLQueryContext& query) : TMRVDDLTableManipulation(lexer, query) {}
  void Parse() override;
  void Execute(const TMRVDDLContext& context) override;

};

enum TAlterType : uint8_t { atAdd, atDrop, atModify, atRenameColumn, atRenameTable };

class TMRVDDLAlterTable : public TMRVDDLTableManipulation {
 public:
  TMRVDDLAlterTable(TMRVLexer& lexer, TMRVSQLQueryContext& query) : TMRVDDLTableManipulation(lexer, query) {}
  void Parse() override;
  void Execute(const TMRVDDLContext& context) override;

  TAlterType AlterType = atAdd;
  std::string NewPassword;
  bool NewEncrypted = false;
  std::vector<std::string> DropColumnNamesList;
  std::vector<std::string> RenameColumnOldNamesList;
  std::vector<std::string> RenameColumnNewNamesList;
  std::string NewTableName;

 private:
  void ParseDropList();
};

class TMRVDDLRenameTable : public TMRVDDLAlterTable {
 public:
  using TMRVDDLAlterTable::TMRVDDLAlterTable;
  void Parse() override;

};

class TMRVDDLCreateIndex : public TMRVDDLCommand {
 public:
  TMRVDDLCreateIndex(TMRVLexer& lexer, TMRVSQLQueryContext& query) : TMRVDDLCommand(lexer, query) {}
  void Parse() override;
  void Execute(const TMRVDDLContext& context) override;

  bool Unique = false;
  std::string IndexName;
  std::string DatabaseFileName;
  std::string TableName;
  std::string TableAlias;
  std::string Password;
  std::vector<TMRVIndexField> MRVIndexFields;

};

class TMRVDDLDropIndex : public TMRVDDLCommand {
 public:
  TMRVDDLDropIndex(TMRVLexer& lexer, TMRVSQLQueryContext& query) : TMRVDDLCommand(lexer, query) {}
  void Parse() override;
  void Execute(const TMRVDDLContext& context) override;

  std::string IndexName;
  std::string DatabaseFileName;
  std::string TableName;
  std::string TableAlias;
  std::string Password;

};

}  // namespace veltrane
