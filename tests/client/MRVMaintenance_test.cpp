// The database component's maintenance of a whole file over the engine's own
// local sessions, on real files in a private folder: compacting (in place and
// into a new file), repairing, new settings that change the file's geometry,
// truncating and the executable form. What a file holds is compared through
// a dump of every table (definitions, rows, BLOB values), and every failure
// must leave the old file byte for byte.
#include "client/MRVMaintenance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "MRVCheck.h"
#include "base/MRVByteStream.h"
#include "base/MRVChecksum.h"
#include "client/MRVLocalConnection.h"
#include "client/MRVMain.h"
#include "core/MRVLocalEngine.h"
#include "core/MRVTableOperations.h"
#include "storage/MRVCrashHarness.h"
#include "storage/MRVDiskDatabaseData.h"
#include "storage/MRVDiskPageManager.h"
#include "storage/MRVDiskDatabaseDriver.h"
#include "storage/MRVRebuild.h"
#include "support/MRVTestFiles.h"

namespace veltrane {
namespace {

namespace fs = std::filesystem;
using test::CodeOf;
using test::ReadRaw;
using test::WriteRaw;

TMRVTableColumn Column(std::string name, TMRVAdvancedFieldType type, int32_t size = 0) {
  TMRVTableColumn c;
  c.Name = std::move(name);
  c.DataType = type;
  c.Size = size;
  return c;
}

TMRVTableColumn Memo(std::string name, TMRVCompressionAlgorithm algorithm, uint8_t mode) {
  TMRVTableColumn c = Column(std::move(name), aftMemo);
  c.BLOBCompressionAlgorithm = algorithm;
  c.BLOBCompressionMode = mode;
  c.BLOBBlockSize = 4096;
  return c;
}

TMRVVariant Ansi(const std::string& v) {
  TMRVVariant x;
  x.SetAsAnsiString(v);
  return x;
}
TMRVVariant Number(double v) {
  TMRVVariant x;
  x.SetAsDouble(v);
  return x;
}
TMRVVariant Integer(int64_t v) {
  TMRVVariant x;
  x.SetAsInt64(v);
  return x;
}

std::string Text(size_t n, uint32_t seed) {
  std::string s(n, ' ');
  uint32_t x = seed;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1664525 + 1013904223;
    s[i] = i % 7 == 0 ? static_cast<char>('A' + (x >> 27)) : "zaloga FIFO "[i % 12];
  }
  return s;
}

// A local session on a file of the test.
struct Session {
  TMRVLocalSession S;
  Session(const std::string& file, const std::string& password) {
    S.FDatabaseName = file;
    S.FDatabaseFileName = file;
    S.FPassword = {password, 0};
  }
  ~Session() { S.SetConnected(false); }
};

struct Cursor {
  TMRVLocalCursor C;
  Cursor(TMRVLocalSession& s, const std::string& table) : C(s) {
    C.FTableName = table;
    C.OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  }
  ~Cursor() { C.CloseTable(); }
  const TMRVRecordLayout& Layout() const { return C.TableData()->FieldDefs().RecordLayout(); }
  int No(const std::string& field) const { return C.FieldDefs().GetDefNumberByName(field); }
  void Set(const std::string& field, const TMRVVariant& v) { MRVSetFieldValue(Layout(), C.CurrentRecord(), No(field), v); }
  void SetMemo(const std::string& field, const std::string& text) {
    TMRVCompressedBLOBStream& s = C.InternalCreateBlobStream(true, No(field), bomWrite);
    s.Write(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  }
};

// Every table of the file: its fields, indexes and rows in physical order;
// a BLOB value as its size and checksum.
std::string Dump(const std::string& file, const std::string& password) {
  Session s(file, password);
  s.S.FReadOnly = true;
  s.S.SetConnected(true);
  std::string out;
  for (const std::string& table : s.S.GetTablesList()) {
    Cursor c(s.S, table);
    out += "table " + table + ":";
    const TMRVFieldDefs& defs = c.C.FieldDefs();
    for (int i = 0; i < defs.GetCount(); ++i) out += " " + defs[i].Name() + "/" + std::to_string(defs[i].FAdvancedFieldType);
    const TMRVIndexDefs& indexes = c.C.GetIndexDefs();
    for (int i = 0; i < indexes.GetCount(); ++i) out += " index " + indexes[i].Name();
    out += "\n";
    c.C.InternalFirst();
    TMRVVariant v;
    while (c.C.GetRecordBuffer(grmNext) == grrOK) {
      for (int i = 0; i < defs.GetCount(); ++i) {
        if (TMRVRecordLayout::IsNull(c.C.CurrentRecord(), i)) {
          out += "NULL|";
        } else if (defs[i].IsBlob()) {
          TMRVCompressedBLOBStream& b = c.C.InternalCreateBlobStream(false, i, bomRead);
          std::vector<uint8_t> bytes(static_cast<size_t>(b.Size()));
          b.Seek(0);
          b.Read(bytes);
          c.C.InternalCloseBLOB(i);
          out += "blob " + std::to_string(bytes.size()) + " " + std::to_string(MRVCrc32(bytes)) + "|";
        } else {
          MRVGetFieldValue(c.Layout(), c.C.CurrentRecord(), i, v, false);
          out += v.AsAnsiString() + "|";
        }
      }
      out += "\n";
    }
  }
  return out;
}

// A database file "Zaloga" of the client's local engine with two tables:
// artikli (auto-increment key, unique code, name, quantity) and opisi (a key
// and memo values: NULL, small, large and compressed), some rows deleted so
// that the file has free pages.
struct MaintenanceTest : ::testing::Test {
  std::unique_ptr<TMRVClientEngine> Previous;
  test::TMRVTestDir Dir;
  std::string File = Dir.File("zaloga.vdb");
  TMRVDatabase DB;

  void SetUp() override {
    MRVInitializeDiskEngine();
    Previous = MRVInstallLocalClientEngine();
  }
  void TearDown() override {
    DB.Close();
    MRVSetClientEngine(std::move(Previous));
    TMRVDatabaseRegistry::Instance().SetDiskDatabaseDriver(nullptr);
  }
  void Fill(const std::string& password = {}, uint8_t cipher = 0) {
    {
      Session s(File, password);
      s.S.FPassword.CryptoAlgorithm = cipher;
      s.S.CreateDatabase();
      s.S.SetConnected(true);
      TMRVTableOperations artikli(s.S, "artikli");
      artikli.Columns = {Column("id", aftAutoInc), Column("koda", aftString, 10), Column("naziv", aftString, 40),
                         Column("kolicina", aftDouble)};
      TMRVTableOperations::BuildIndexDef(artikli.Indexes.AddCreated(), "pk", "id", ioPrimary, {}, {});
      TMRVTableOperations::BuildIndexDef(artikli.Indexes.AddCreated(), "ix_koda", "koda", ioUnique, {}, {});
      artikli.CreateTable();
      TMRVTableOperations opisi(s.S, "opisi");
      opisi.Columns = {Column("k", aftInteger), Memo("opis", TMRVCompressionAlgorithm::acaZLIB, 6),
                       Memo("surovo", TMRVCompressionAlgorithm::acaNone, 0)};
      opisi.CreateTable();
      {
        Cursor c(s.S, "artikli");
        for (int i = 1; i <= 300; ++i) {
          c.C.InternalInsert();
          c.C.InternalInitRecord(nullptr, true);
          c.Set("koda", Ansi("K" + std::to_string(i)));
          c.Set("naziv", Ansi(Text(30, uint32_t(i))));
          c.Set("kolicina", Number(i * 0.25));
          c.C.InternalPost(true);
          ASSERT_EQ(c.C.ErrorCode(), 0) << c.C.ErrorMessage();
        }
        c.C.InternalFirst();
        for (int i = 1; i <= 300 && c.C.GetRecordBuffer(grmNext) == grrOK; ++i) {
          if (i % 3 == 0) c.C.InternalDelete();
        }
      }
      Cursor c(s.S, "opisi");
      const std::vector<size_t> sizes{0, 1, 100, 4000, 9000, 70000};
      for (size_t i = 0; i < sizes.size() * 2; ++i) {
        c.C.InternalInsert();
        c.C.InternalInitRecord(nullptr, true);
        c.Set("k", Integer(int64_t(i)));
        if (sizes[i % sizes.size()] > 0) c.SetMemo("opis", Text(sizes[i % sizes.size()], uint32_t(i)));
        if (i % 2 == 1) c.SetMemo("surovo", Text(sizes[(i + 3) % sizes.size()] + 1, uint32_t(i + 50)));
        c.C.InternalPost(true);
        ASSERT_EQ(c.C.ErrorCode(), 0) << c.C.ErrorMessage();
      }
    }
    DB.SetDatabaseName("Zaloga");
    DB.SetDatabaseFileName(File);
    DB.SetPassword(password);
  }
  bool Sound(const std::string& file, const std::string& password = {}) {
    const tool::TMRVCheckReport r = tool::MRVCheckDatabase(file, {password, 0});
    for (const std::string& p : r.Problems) ADD_FAILURE() << p;
    return r.Sound();
  }
};

TEST_F(MaintenanceTest, CompactingKeepsEveryTableRowAndValue) {
  Fill();
  const std::string before = Dump(File, {});
  ASSERT_NE(before.find("blob 70000"), std::string::npos);
  const uint64_t size = fs::file_size(File);
  // Into a new file: the old one stays as it was.
  const std::vector<uint8_t> raw = ReadRaw(File);
  const std::string copy = Dir.File("kopija.vdb");
  DB.CompactDatabase(copy);
  EXPECT_EQ(ReadRaw(File), raw);
  EXPECT_EQ(Dump(copy, {}), before);
  EXPECT_TRUE(Sound(copy));
  // In place.
  DB.CompactDatabase();
  EXPECT_EQ(Dump(File, {}), before);
  EXPECT_TRUE(Sound(File));
  EXPECT_LE(fs::file_size(File), size);
  EXPECT_FALSE(fs::exists(File + ".tmp"));
  // The file opens and takes rows; auto-increment goes on after the largest key.
  DB.Open();
  EXPECT_EQ(DB.GetTablesList().size(), 2u);
  DB.Close();
  std::string log;
  DB.RepairDatabase(log);
  EXPECT_EQ(log, "");
  EXPECT_EQ(Dump(File, {}), before);
}

// New page size, extent size and connection limit, and a new password and
// cipher at once, on an enciphered file with BLOB values.
TEST_F(MaintenanceTest, NewGeometryCopiesTheTablesOfAnEncipheredFile) {
  Fill("staro", 0);
  const std::string before = Dump(File, "staro");
  std::string log;
  DB.ChangeDatabaseSettings(log, false, "novo", 4, 8192, 16, 20);
  EXPECT_EQ(log, "");
  EXPECT_EQ(Dump(File, "novo"), before);
  EXPECT_TRUE(Sound(File, "novo"));
  EXPECT_EQ(CodeOf([&] { Dump(File, "staro"); }), 30445);
  DB.Open();
  EXPECT_EQ(DB.PageSize(), 8192);
  EXPECT_EQ(DB.PageCountInExtent(), 16);
  EXPECT_EQ(DB.MaxConnections(), 20);
  EXPECT_EQ(DB.Password(), "novo");
  DB.Close();
  // Only the password: the page by page rebuild, geometry kept, also when
  // the closed component's properties say otherwise.
  DB.ChangeDatabaseSettings(log, false, "tretje", 1, 8192, 16, 20);
  EXPECT_EQ(Dump(File, "tretje"), before);
  DB.SetPageSize(4096);
  DB.ChangePassword("cetrto");
  EXPECT_EQ(Dump(File, "cetrto"), before);
  DB.Open();
  EXPECT_EQ(DB.PageSize(), 8192);
  DB.Close();
  // The text of a marker row never reaches the enciphered file in clear.
  const std::vector<uint8_t> bytes = ReadRaw(File);
  const std::string marker = Text(30, 7);
  EXPECT_EQ(std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end()), bytes.end());
}

TEST_F(MaintenanceTest, RefusalsAndFailuresLeaveTheFileByteForByte) {
  Fill("geslo", 0);
  const std::vector<uint8_t> raw = ReadRaw(File);
  std::string log;
  EXPECT_EQ(CodeOf([&] { DB.ChangeDatabaseSettings(log, false, "x", 0, 8192, 8, 0); }), 20274);
  EXPECT_EQ(CodeOf([&] { MRVCheckFreeSpace(File, uint64_t{1} << 62); }), 20303);
  DB.SetPassword("narobe");
  EXPECT_EQ(CodeOf([&] { DB.CompactDatabase(); }), 30456);
  DB.SetPassword("geslo");
  DB.Open();
  EXPECT_THROW(DB.CompactDatabase(), EMRVDatabaseError) << "the database must be closed";
  DB.Close();
  EXPECT_EQ(ReadRaw(File), raw);

  // Every write, flush and folder flush of a copy fails in turn.
  test::TMRVFailingFileOps ops;
  int64_t calls = 0;
  {
    test::TMRVFileOpsInstalled installed(ops);
    DB.ChangeDatabaseSettings(log, false, "geslo", 0, 8192, 8, 30);
    calls = ops.Calls();
  }
  const std::string after = Dump(File, "geslo");
  ASSERT_GT(calls, 10);
  int failures = 0;
  // A slice of the calls (every one would take minutes): the first ones,
  // then spread to the last one.
  for (int64_t n = 1; n <= calls; n += n < 20 ? 1 : std::max<int64_t>(1, calls / 40)) {
    SCOPED_TRACE(n);
    WriteRaw(File, raw);
    DB.SetPageSize(4096);
    ops.Reset();
    ops.FailAt(n, true);
    int32_t code = 0;
    {
      test::TMRVFileOpsInstalled installed(ops);
      code = CodeOf([&] { DB.ChangeDatabaseSettings(log, false, "geslo", 0, 8192, 8, 30); });
    }
    EXPECT_FALSE(fs::exists(File + ".tmp"));
    if (code != 0 && ReadRaw(File) == raw) {
      ++failures;
      continue;
    }
    // Failed after the rename (the folder flush): the new file is in place.
    EXPECT_EQ(Dump(File, "geslo"), after);
  }
  EXPECT_GT(failures, 10);
}

// A damaged BLOB value: compacting refuses and leaves the file; repairing
// copies everything else, leaves the value NULL and says so in its log.
TEST_F(MaintenanceTest, RepairLeavesOutWhatCannotBeReadAndTellsIt) {
  Fill();
  const std::string sound = Dump(File, {});
  {
    Session s(File, {});
    s.S.FExclusive = true;
    s.S.SetConnected(true);
    int32_t pageNo = -1;
    {
      Cursor c(s.S, "opisi");
      c.C.InternalFirst();
      TMRVVariant k;
      while (c.C.GetRecordBuffer(grmNext) == grrOK) {
        MRVGetFieldValue(c.Layout(), c.C.CurrentRecord(), c.No("k"), k, false);
        if (k.AsInt64() == 5) pageNo = MRVLoadBlobSlot(c.Layout().FieldData(c.C.CurrentRecord(), c.No("opis"))).ID.PageNo;
      }
    }
    ASSERT_GT(pageNo, 0);
    TMRVDiskPageManager& pm = static_cast<TMRVDiskDatabaseData&>(*s.S.DatabaseData()).PageManager();
    TMRVPage* page = pm.GetPage(kSystemSessionID, pageNo);
    MRVStoreLE<int32_t>(page->Data() + 28, 99);  // the page list's count
    page->SetDirty();
    pm.PutPage(page);
    pm.ApplyChanges(kSystemSessionID);
  }
  const std::vector<uint8_t> raw = ReadRaw(File);
  EXPECT_EQ(CodeOf([&] { DB.CompactDatabase(); }), 30456);
  EXPECT_EQ(ReadRaw(File), raw);
  EXPECT_FALSE(fs::exists(File + ".tmp"));
  std::string log;
  DB.RepairDatabase(log);
  EXPECT_NE(log.find("Error copying table \"opisi\". Record #6, field 'opis' was copied with Null value due to error: "),
            std::string::npos)
      << log;
  const std::string repaired = Dump(File, {});
  EXPECT_NE(repaired, sound);
  // Only that value differs.
  std::string expected = sound;
  const size_t row = expected.find("\n5|blob 70000");
  ASSERT_NE(row, std::string::npos) << sound;
  const size_t end = expected.find('|', row + 3);
  expected.replace(row + 3, end - (row + 3), "NULL");
  EXPECT_EQ(repaired, expected);
  EXPECT_TRUE(Sound(File));
}

TEST_F(MaintenanceTest, TruncateAndTheExecutableForm) {
  Fill();
  {
    Session s(File, {});
    s.S.FExclusive = true;
    s.S.SetConnected(true);
    TMRVTableOperations(s.S, "opisi").DeleteTable();
  }
  const std::string before = Dump(File, {});
  const uint64_t size = fs::file_size(File);
  DB.TruncateDatabase();
  EXPECT_LT(fs::file_size(File), size);
  EXPECT_EQ(Dump(File, {}), before);
  EXPECT_TRUE(Sound(File));

  const std::string stub = Dir.File("stub.bin");
  std::vector<uint8_t> stubBytes(3u << 19);  // 1.5 MiB: the copy goes in blocks of 1 MiB
  for (size_t i = 0; i < stubBytes.size(); ++i) stubBytes[i] = static_cast<uint8_t>(i * 31);
  WriteRaw(stub, stubBytes);
  const std::string exe = Dir.File("zaloga.exe");
  DB.MakeExecutableDatabase(stub, exe);
  std::vector<uint8_t> expected = stubBytes;
  const std::vector<uint8_t> db = ReadRaw(File);
  expected.insert(expected.end(), db.begin(), db.end());
  EXPECT_TRUE(ReadRaw(exe) == expected);
  EXPECT_NE(CodeOf([&] { DB.MakeExecutableDatabase(Dir.File("missing.bin"), exe); }), 0);
  EXPECT_TRUE(ReadRaw(exe) == expected) << "a failure leaves the file it would replace";
}

}  // namespace
}  // namespace veltrane
