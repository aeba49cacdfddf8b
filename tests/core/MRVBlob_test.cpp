// BLOB content shared by every kind of table: the streams that carry it, the
// compressed block form (coders, block boundaries, one block decompressed per
// read, appends that rewrite only the last block, damaged headers), and the
// values of memory and temporary tables.
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/MRVByteStream.h"
#include "base/MRVChecksum.h"
#include "base/MRVMemory.h"
#include "core/MRVCompressedBlobStream.h"
#include "core/MRVMemEngine.h"
#include "core/MRVStreams.h"
#include "core/MRVTempEngine.h"
#include "support/MRVTestFiles.h"
#include "BlobTestUtil.h"

namespace veltrane::test {
namespace {

using Alg = TMRVCompressionAlgorithm;


// Every coder, zlib also at level 0 (stored deflate blocks).
std::vector<Coder> Coders() {
  return {{Alg::acaNone, 0}, {Alg::acaZLIB, 0}, {Alg::acaZLIB, 6}, {Alg::acaBZIP, 9}, {Alg::acaPPM, 4}};
}

// An empty stream over memory, with the given coder and block size.
std::unique_ptr<TMRVCompressedBLOBStream> EmptyStream(Coder coder, int32_t blockSize) {
  TMRVBLOBDescriptor d;
  d.BlockSize = blockSize;
  d.CompressionAlgorithm = coder.Algorithm;
  d.CompressionMode = coder.Mode;
  return std::make_unique<TMRVCompressedBLOBStream>(std::make_unique<TMRVMemoryStream>(), d);
}

// A stream opened again over the stored form of `s`.
std::unique_ptr<TMRVCompressedBLOBStream> Reopen(TMRVCompressedBLOBStream& s, TMRVBytes stored = {}) {
  // The descriptor comes from s, so the sizes and block count match its stored form.
  TMRVBLOBDescriptor d = s.Descriptor();
  // Without given bytes the stored form of s is used; the damage tests pass altered bytes instead.
  if (stored.empty()) stored = s.StoredForm();
  auto carrier = std::make_unique<TMRVMemoryStream>();
  carrier->Write(stored);
  return std::make_unique<TMRVCompressedBLOBStream>(std::move(carrier), d);
}

std::vector<uint8_t> ReadAll(TMRVStream& s) {
  // Sized from Size(), so the read must return every byte.
  std::vector<uint8_t> out(static_cast<size_t>(s.Size()));
  s.Seek(0);
  EXPECT_EQ(s.Read(out), out.size());
  return out;
}

// ---- the compressed block form ----

TEST(CompressedBlobStream, EveryCoderRoundTripsWritesCutAcrossBlocks) {
  const int32_t blockSize = 1000;
  for (const Coder coder : Coders()) {
    // The trace shows algorithm times 100 plus mode.
    SCOPED_TRACE(int(coder.Algorithm) * 100 + coder.Mode);
    // One byte; one short of a block, exactly a block, and one over; and several blocks (4567
    // bytes).
    for (const size_t n : {size_t{1}, size_t{999}, size_t{1000}, size_t{1001}, size_t{4567}}) {
      const auto value = BlobBytes(n, uint32_t(n));
      auto s = EmptyStream(coder, blockSize);
      // Writes of odd sizes: the last block is filled up again and again.
      for (size_t at = 0; at < n; at += 333) s->Write(std::span(value).subspan(at, std::min<size_t>(333, n - at)));
      EXPECT_EQ(s->Size(), int64_t(n));
      const bool compressed = coder.Algorithm != Alg::acaNone;
      // One block per 1000 bytes rounded up (4567 gives 5); uncompressed values keep no blocks.
      EXPECT_EQ(s->NumBlocks(), compressed ? int64_t((n + blockSize - 1) / blockSize) : 0);
      if (!compressed) {
        EXPECT_EQ(s->StoredSize(), int64_t(n));
      }
      // Reading back goes through the stored form only, not the writer's state.
      auto again = Reopen(*s);
      EXPECT_EQ(ReadAll(*again), value);
    }
  }
}

TEST(CompressedBlobStream, AReadDecompressesOnlyTheBlockItNeeds) {
  auto s = EmptyStream({Alg::acaZLIB, 6}, 4096);
  // 64 blocks of 4096 bytes.
  const auto value = BlobBytes(64 * 4096);
  s->Write(value);
  auto again = Reopen(*s);
  uint8_t one = 0;
  // This position is in block 40.
  again->Seek(40 * 4096 + 17);
  ASSERT_EQ(again->Read({&one, 1}), 1u);
  EXPECT_EQ(one, value[40 * 4096 + 17]);
  // Only the block holding the byte is decompressed.
  EXPECT_EQ(again->DecompressedBlockCount(), 1);
  // Appending to a value whose last block is full writes a new block only.
  const int64_t storedBefore = again->StoredSize();
  const TMRVBytes before = again->StoredForm();
  again->Seek(again->Size());
  again->Write(std::vector<uint8_t>{1, 2, 3});
  const TMRVBytes after = again->StoredForm();
  // The stored form before the append is a prefix of the one after it, so no earlier block was
  // rewritten.
  EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
  EXPECT_GT(again->StoredSize(), storedBefore);
}

TEST(CompressedBlobStream, WritesBeforeTheEndAreRefusedAndGapsFilled) {
  for (const Coder coder : {Coder{Alg::acaNone, 0}, Coder{Alg::acaZLIB, 1}}) {
    auto s = EmptyStream(coder, 100);
    // 250 bytes fill blocks of 100, 100 and 50.
    s->Write(BlobBytes(250));
    s->Seek(10);
    const std::vector<uint8_t> x{7};
    // A write at position 10, before the end, raises this code and leaves the size at 250.
    EXPECT_EQ(CodeOf([&] { s->Write(x); }), 10090);
    EXPECT_EQ(s->Size(), 250);
    s->Seek(300);
    // Writing at 300, past the end of 250, fills 250..299 with zeros, so the size is 301.
    s->Write(x);
    auto all = ReadAll(*s);
    ASSERT_EQ(all.size(), 301u);
    EXPECT_TRUE(std::all_of(all.begin() + 250, all.begin() + 300, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(all[300], 7);
    // Cutting to 120 must also hold after the stream is reopened from its stored form.
    s->SetSize(120);
    auto cut = ReadAll(*Reopen(*s));
    auto expected = BlobBytes(250);
    expected.resize(120);
    EXPECT_EQ(cut, expected);
  }
}

TEST(CompressedBlobStream, CoderFailuresAndDamagedBlocksAreRefused) {
  // bzip2 has no block size 0.
  auto bad = EmptyStream({Alg::acaBZIP, 0}, 100);
  // This code is raised, and nothing is kept: the size stays 0.
  EXPECT_EQ(CodeOf([&] { bad->Write(BlobBytes(10)); }), 10085);
  EXPECT_EQ(bad->Size(), 0);
  // zlib level 0 stores without compressing, and reads back.
  auto plain = EmptyStream({Alg::acaZLIB, 0}, 100);
  plain->Write(BlobBytes(150));
  EXPECT_EQ(ReadAll(*Reopen(*plain)), BlobBytes(150));
  // A block whose checksum does not match.
  TMRVBytes stored = plain->StoredForm();
  // One bit of the stored form is flipped. The first read, which must decompress that block,
  // raises this code.
  stored[8] ^= 1;
  auto crc = Reopen(*plain, stored);
  uint8_t b = 0;
  EXPECT_EQ(CodeOf([&] { crc->Read({&b, 1}); }), 10089);
}

// Damaged headers are refused with the given code before anything is
// allocated for them: the table runs under a small memory limit.
TEST(CompressedBlobStream, DamagedHeadersRaiseUnderAMemoryLimit) {
  auto s = EmptyStream({Alg::acaZLIB, 6}, 1000);
  s->Write(BlobBytes(2500));
  const TMRVBytes good = s->StoredForm();
  // The offset the short-block case writes into, derived from the int32 at the start of the stored
  // form.
  const int64_t second = 20 + MRVLoadLE<int32_t>(good.data());
  struct Case {
    const char* Name;
    std::function<void(TMRVBytes&, TMRVBLOBDescriptor&)> Damage;
    int32_t Code;
  };
  // Each case damages either the stored bytes or the descriptor, and names the code it must raise.
  const std::vector<Case> cases{
      {"huge block count", [](TMRVBytes&, TMRVBLOBDescriptor& d) { d.NumBlocks = int64_t{1} << 40; }, 10082},
      {"block count one short", [](TMRVBytes&, TMRVBLOBDescriptor& d) { d.NumBlocks = 2; }, 31960},
      {"huge compressed size", [](TMRVBytes& b, TMRVBLOBDescriptor&) { MRVStoreLE<int32_t>(b.data(), INT32_MAX); }, 31960},
      {"negative compressed size", [](TMRVBytes& b, TMRVBLOBDescriptor&) { MRVStoreLE<int32_t>(b.data(), -5); }, 31960},
      {"block larger than the block size",
       [](TMRVBytes& b, TMRVBLOBDescriptor&) { MRVStoreLE<int32_t>(b.data() + 4, 1 << 30); }, 31960},
      {"short block before the last",
       [&](TMRVBytes& b, TMRVBLOBDescriptor&) { MRVStoreLE<int32_t>(b.data() + second + 4, 999); }, 31960},
      {"wrong offset to the next header",
       [](TMRVBytes& b, TMRVBLOBDescriptor&) { MRVStoreLE<int64_t>(b.data() + 12, 1 << 20); }, 31960},
      {"cut stored form", [](TMRVBytes& b, TMRVBLOBDescriptor&) { b.resize(b.size() - 30); }, 31960},
      {"huge uncompressed size", [](TMRVBytes&, TMRVBLOBDescriptor& d) { d.UncompressedSize = int64_t{1} << 50; }, 31960},
      {"negative size", [](TMRVBytes&, TMRVBLOBDescriptor& d) { d.UncompressedSize = -1; }, 31960},
      {"no compression, short", [](TMRVBytes&, TMRVBLOBDescriptor& d) {
         d.CompressionAlgorithm = Alg::acaNone;
         d.NumBlocks = 0;
         d.UncompressedSize = 1 << 30;
       }, 10081},
  };
  TMRVMemoryManager& mm = TMRVMemoryManager::Instance();
  const uint64_t oldLimit = mm.Limit();
  // Only 16 MiB more than is allocated now is allowed, so allocating for a huge damaged size would
  // fail rather than succeed.
  mm.SetLimit(mm.AllocatedSize() + (uint64_t{16} << 20));
  for (const Case& c : cases) {
    TMRVBytes bytes = good;
    TMRVBLOBDescriptor d = s->Descriptor();
    c.Damage(bytes, d);
    EXPECT_EQ(CodeOf([&] {
                auto carrier = std::make_unique<TMRVMemoryStream>();
                carrier->Write(bytes);
                // Either the construction or the 16-byte read may raise. CodeOf takes the code
                // from whichever does.
                TMRVCompressedBLOBStream opened(std::move(carrier), d);
                std::vector<uint8_t> out(16);
                opened.Read(out);
              }),
              c.Code)
        << c.Name;
  }
  // The old limit is put back for the tests that follow.
  mm.SetLimit(oldLimit);
}

TEST(PPMFormat, TheModeTableAndTheInfoWord) {
  struct Row {
    int Mode, Order, MemoryMB;
  };
  // Modes below 1 give the same parameters as mode 1, and modes above 9 the same as mode 9.
  for (const Row r : {Row{-3, 2, 2}, Row{0, 2, 2}, Row{1, 2, 2}, Row{4, 5, 16}, Row{7, 10, 40}, Row{9, 16, 100},
                      Row{12, 16, 100}}) {
    const TMRVPPMParams p = MRVPPMParamsOfMode(r.Mode);
    EXPECT_EQ(p.Order, r.Order);
    EXPECT_EQ(p.MemoryMB, r.MemoryMB);
    TMRVPPMParams back;
    // The parameters must survive being packed into the info word and read back.
    ASSERT_TRUE(MRVPPMParamsOfInfoWord(MRVPPMInfoWord(p), back));
    EXPECT_EQ(back.Order, p.Order);
    EXPECT_EQ(back.MemoryMB, p.MemoryMB);
  }
  EXPECT_EQ(MRVPPMInfoWord({5, 16}), 0x60F4u);
  TMRVPPMParams p;
  EXPECT_FALSE(MRVPPMParamsOfInfoWord(0x50F4, p)) << "variant F";
  EXPECT_FALSE(MRVPPMParamsOfInfoWord(0x160F4, p)) << "upper bits set";
  EXPECT_FALSE(MRVPPMParamsOfInfoWord(0x60F0, p)) << "order 1";
  TMRVBytes out;
  const std::vector<uint8_t> word{0xF4, 0x60, 0, 0, 1, 2, 3};
  // PPM needs the output size, so -1 is refused with this message.
  EXPECT_FALSE(MRVDecompressBuffer(Alg::acaPPM, word, -1, out));
  EXPECT_EQ(MRVLastCompressionMessage(), "PPM DecpmpressBuf: OutSize must be set");
  const std::vector<uint8_t> variantF{0xF4, 0x50, 0, 0, 1, 2, 3};
  EXPECT_FALSE(MRVDecompressBuffer(Alg::acaPPM, variantF, 10, out));
}

TEST(PPMFormat, RoundTripsAtEveryMode) {
  for (int mode = 1; mode <= 9; ++mode) {
    for (const size_t n : {size_t{1}, size_t{256}, size_t{70000}}) {
      const auto value = BlobBytes(n, uint32_t(mode));
      TMRVBytes packed, back;
      ASSERT_TRUE(MRVCompressBuffer(Alg::acaPPM, mode, value, packed)) << MRVLastCompressionMessage();
      const TMRVPPMParams p = MRVPPMParamsOfMode(mode);
      // Each packed buffer starts with the info word of its mode.
      EXPECT_EQ(MRVLoadLE<uint32_t>(packed.data()), MRVPPMInfoWord(p));
      // Decompression is given the exact original size.
      ASSERT_TRUE(MRVDecompressBuffer(Alg::acaPPM, packed, int64_t(n), back)) << MRVLastCompressionMessage();
      EXPECT_TRUE(std::equal(back.begin(), back.end(), value.begin(), value.end()));
    }
  }
}

// ---- streams ----

TEST(BlobStreams, TheTemporaryStreamMovesToAFilePastOneMebibyte) {
  for (const bool disabled : {false, true}) {
    TMRVTemporaryStream s(disabled);
    const auto part = BlobBytes(700000);
    // 700000 bytes stay in memory.
    s.Write(part);
    EXPECT_FALSE(s.InFile());
    s.Write(part);
    // 1400000 bytes pass one mebibyte (1048576), so the stream moves to a file unless that is
    // disabled.
    EXPECT_EQ(s.InFile(), !disabled);
    EXPECT_EQ(s.Size(), 1400000);
    std::vector<uint8_t> back(700000);
    // The second half must read back the same in memory and in a file.
    s.Seek(700000);
    ASSERT_EQ(s.Read(back), back.size());
    EXPECT_EQ(back, part);
  }
}

TEST(BlobStreams, CopiesGoInBlocksAndFilesRoundTrip) {
  TMRVTestDir dir;
  TMRVMemoryStream a;
  a.Write(BlobBytes(250000));
  int64_t calls = 0;
  a.OnProgress = [&](int64_t, int64_t) { ++calls; };
  a.SaveToFile(dir.File("x.bin"));
  // Saving 250000 bytes reports progress three times, once per copied block.
  EXPECT_EQ(calls, 3);
  TMRVMemoryStream b;
  b.LoadFromFile(dir.File("x.bin"));
  EXPECT_EQ(ReadAll(b), BlobBytes(250000));
  // A copy block size of 0 is refused.
  EXPECT_EQ(CodeOf([&] { b.SetCopyBlockSize(0); }), 10418);
  EXPECT_EQ(CodeOf([&] { TMRVFileStream f(dir.File("missing.bin"), TMRVFileStream::fmOpenRead); }), 10105);
  EXPECT_EQ(CodeOf([&] { b.Seek(-1); }), 10093);
}

// ---- memory and temporary tables ----

template <class TDatabase>
void RoundTripOnTable(bool disableTempFiles) {
  TableFixture<TDatabase> f;
  // A zlib level 6 BLOB column with 4096-byte blocks; disableTempFiles is passed on to the table.
  f.Create("t", {Col("k", aftInteger), BlobCol("b", Alg::acaZLIB, 6, 4096)}, {}, disableTempFiles);
  TestCursor& c = f.Cursor;
  // Empty, one byte, several blocks, and more than one mebibyte.
  const std::vector<size_t> sizes{0, 1, 5000, 1100000};
  for (size_t i = 0; i < sizes.size(); ++i) ASSERT_TRUE(InsertBlob(c, int64_t(i), BlobBytes(sizes[i], uint32_t(i))));
  c.First();
  int n = 0;
  while (c.Next()) {
    const auto k = static_cast<size_t>(c.Get("k"));
    // An empty value is stored as NULL.
    EXPECT_EQ(c.IsNull("b"), sizes[k] == 0);
    EXPECT_EQ(GetBlob(c, "b"), BlobBytes(sizes[k], uint32_t(k)));
    TMRVPartialTemporaryBLOBDescriptor d;
    TMRVBytes stored;
    c.T->GetDirectBlobData(c.C, c.Field("b"), d, stored);
    EXPECT_EQ(d.UncompressedSize, int64_t(sizes[k]));
    // The compressed size in the descriptor matches the stored bytes handed back.
    EXPECT_EQ(d.CompressedSize, int64_t(stored.size()));
    ++n;
  }
  EXPECT_EQ(n, 4);
  // Reading values leaves nothing in the cache.
  EXPECT_EQ(c.T->BlobManager()->CacheEntryCount(), 0);
}

TEST(LocalTableBlobs, ValuesRoundTripOnMemoryAndTemporaryTables) {
  RoundTripOnTable<TMRVMemoryDatabaseData>(false);
  RoundTripOnTable<TMRVTemporaryDatabaseData>(false);
  // The temporary table again, with temporary files turned off.
  RoundTripOnTable<TMRVTemporaryDatabaseData>(true);
}

TEST(LocalTableBlobs, MemoryValuesAreReplacedAndFreedWithTheirRecords) {
  TableFixture<TMRVMemoryDatabaseData> f;
  f.Create("t", {Col("k", aftInteger), BlobCol("b")});
  TestCursor& c = f.Cursor;
  auto& blobs = static_cast<TMRVMemoryBlobManager&>(*c.T->BlobManager());
  ASSERT_TRUE(InsertBlob(c, 1, BlobBytes(10)));
  ASSERT_TRUE(InsertBlob(c, 2, BlobBytes(20)));
  // Each stored value takes one block.
  EXPECT_EQ(blobs.BlockCount(), 2);
  ASSERT_TRUE(c.Find("k", 1));
  PutBlob(c, "b", BlobBytes(30, 9), false);
  ASSERT_TRUE(c.Post(false));
  // The block count stays at 2, so the old block was freed when the new value was posted.
  EXPECT_EQ(blobs.BlockCount(), 2) << "the replaced value is freed";
  ASSERT_TRUE(c.Find("k", 1));
  EXPECT_EQ(GetBlob(c, "b"), BlobBytes(30, 9));
  // An empty value leaves the field NULL and frees the old one.
  PutBlob(c, "b", {}, false);
  ASSERT_TRUE(c.Post(false));
  ASSERT_TRUE(c.Find("k", 1));
  EXPECT_TRUE(c.IsNull("b"));
  EXPECT_EQ(blobs.BlockCount(), 1);
  ASSERT_TRUE(c.Find("k", 2));
  // Deleting the record frees its value's block.
  ASSERT_TRUE(c.T->DeleteRecord(c.C));
  EXPECT_EQ(blobs.BlockCount(), 0);
  // A changed value that is dropped leaves nothing behind.
  c.New();
  PutBlob(c, "b", BlobBytes(5));
  // A value that was put but not posted waits in the cache.
  EXPECT_EQ(blobs.CacheEntryCount(), 1);
  c.T->ClearModifiedBLOBFieldsInRecordBuffer(c.C);
  EXPECT_EQ(blobs.CacheEntryCount(), 0);
}

// A batch on a memory table: the values its updates replace stay until the
// batch ends, so that a cancel puts back records whose values all read; the
// values written inside a cancelled batch go, and nothing is left unowned.
TEST(LocalTableBlobs, MemoryBatchesKeepReplacedValuesUntilTheyEnd) {
  using Values = std::map<int64_t, std::vector<uint8_t>>;  // key -> value, empty for NULL
  const auto a1 = BlobBytes(40, 1), a2 = BlobBytes(50, 2), b = BlobBytes(60, 3), c2 = BlobBytes(70, 4);
  // Key 3 starts NULL.
  const Values initial{{1, a1}, {2, a2}, {3, {}}};
  struct Case {
    const char* Name;
    std::function<void(TestCursor&)> Change;  // inside the batch
    Values AfterCancel, AfterEnd;
  };
  const auto update = [](int64_t k, std::vector<uint8_t> v) {
    // The value is copied into the lambda, so it outlives the call that made it.
    return [k, v](TestCursor& c) {
      ASSERT_TRUE(c.Find("k", k));
      PutBlob(c, "b", v, false);
      ASSERT_TRUE(c.Post(false));
    };
  };
  const auto remove = [](int64_t k) {
    return [k](TestCursor& c) {
      ASSERT_TRUE(c.Find("k", k));
      ASSERT_TRUE(c.T->DeleteRecord(c.C));
    };
  };
  const auto both = [](auto first, auto second) {
    return [first, second](TestCursor& c) {
      first(c);
      second(c);
    };
  };
  // A memory table's batch takes back its updates only: deletes and inserts stay.
  const std::vector<Case> cases{
      {"update", update(1, b), initial, {{1, b}, {2, a2}, {3, {}}}},
      {"update twice", both(update(1, b), update(1, c2)), initial, {{1, c2}, {2, a2}, {3, {}}}},
      {"update to empty", update(1, {}), initial, {{1, {}}, {2, a2}, {3, {}}}},
      {"update of a NULL", update(3, b), initial, {{1, a1}, {2, a2}, {3, b}}},
      {"update then delete", both(update(1, b), remove(1)), {{2, a2}, {3, {}}}, {{2, a2}, {3, {}}}},
      {"delete", remove(2), {{1, a1}, {3, {}}}, {{1, a1}, {3, {}}}},
      {"insert then update",
       both([&](TestCursor& c) { ASSERT_TRUE(InsertBlob(c, 4, b)); }, update(4, c2)),
       {{1, a1}, {2, a2}, {3, {}}, {4, b}},
       {{1, a1}, {2, a2}, {3, {}}, {4, c2}}},
  };
  for (const Case& k : cases) {
    for (const bool cancel : {true, false}) {
      SCOPED_TRACE(std::string(k.Name) + (cancel ? ", cancelled" : ", ended"));
      TableFixture<TMRVMemoryDatabaseData> f;
      // 16-byte blocks make every value span several blocks.
      f.Create("t", {Col("k", aftInteger), BlobCol("b", Alg::acaZLIB, 6, 16)});
      TestCursor& c = f.Cursor;
      auto& blobs = static_cast<TMRVMemoryBlobManager&>(*c.T->BlobManager());
      for (const auto& [key, value] : initial) ASSERT_TRUE(InsertBlob(c, key, value));
      f.Table->BeginBatchUpdate(c.C);
      k.Change(c);
      cancel ? f.Table->CancelBatchUpdate(c.C) : f.Table->EndBatchUpdate(c.C);
      const Values& expected = cancel ? k.AfterCancel : k.AfterEnd;
      Values found;
      int32_t stored = 0;
      c.First();
      while (c.Next()) {
        const int64_t key = c.Get("k");
        std::vector<uint8_t> value;
        // Every value must still read back without raising, whether the batch was cancelled or
        // ended.
        const int code = CodeOf([&] { value = GetBlob(c, "b"); });
        EXPECT_EQ(code, 0) << "key " << key;
        stored += c.IsNull("b") ? 0 : 1;
        found[key] = value;
      }
      const auto sizes = [](const Values& v) {
        std::map<int64_t, size_t> out;
        for (const auto& [key, value] : v) out[key] = value.size();
        return out;
      };
      // Sizes are compared first, so a failure shows short numbers instead of whole byte vectors.
      EXPECT_EQ(sizes(found), sizes(expected));
      EXPECT_TRUE(found == expected);
      // Each non-NULL value has one block, so a count above that means an orphaned block.
      EXPECT_EQ(blobs.BlockCount(), stored) << "every block belongs to a record";
      EXPECT_EQ(blobs.CacheEntryCount(), 0);
    }
  }
}

TEST(LocalTableBlobs, AChangeNeverStoredIsReportedWhenTheTableCloses) {
  TableFixture<TMRVMemoryDatabaseData> f;
  f.Create("t", {Col("k", aftInteger), BlobCol("b")});
  f.Cursor.New();
  PutBlob(f.Cursor, "b", BlobBytes(5));
  // Closing with a value that was put but never posted raises this code. The cursor list and cache
  // are still cleared.
  EXPECT_EQ(CodeOf([&] { f.Table->CloseTable(f.Cursor.C); }), 20150);
  EXPECT_TRUE(f.Table->CursorList().empty());
  EXPECT_EQ(f.Table->BlobManager()->CacheEntryCount(), 0);
}

TEST(LocalTableBlobs, NonBlobFieldsAreRefused) {
  TableFixture<TMRVMemoryDatabaseData> f;
  f.Create("t", {Col("k", aftInteger), BlobCol("b")});
  // Field 0 is k, an integer, so no BLOB stream is created for it.
  EXPECT_EQ(CodeOf([&] { f.Table->InternalCreateBlobStream(f.Cursor.C, true, 0, bomWrite); }), 31961);
}

}  // namespace
}  // namespace veltrane::test
