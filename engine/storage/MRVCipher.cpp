/*
 * The eight block ciphers, the password key and the chaining of the header, plus the page cipher
 * that caches keys. MakeBlock picks a library cipher or the three-lane DES for a code;
 * TMRVCipherKey owns one and chains it over a whole buffer. TMRVCipher keeps up to four keys, most
 * recent first, under one mutex, each key with its own mutex for use. MRVNewCryptoHeader builds a
 * new file's control block through any page cipher, and MRVStandardCipher gives the process-wide
 * TMRVCipher.
 */
#include "storage/MRVCipher.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <memory>

#include <cryptopp/aes.h>
#include <cryptopp/blowfish.h>
#include <cryptopp/des.h>
#include <cryptopp/ripemd.h>
#include <cryptopp/square.h>
#include <cryptopp/twofish.h>

#include "base/MRVChecksum.h"
#include "base/MRVExcept.h"
#include "base/MRVSystem.h"
#include "storage/MRVCipherErrors.h"

namespace veltrane {
namespace {

// Name, block size, digest size and key size for each code, indexed by the code itself, so the
// order must follow the enum.
constexpr std::array<TMRVCipherInfo, kCryptoAlgorithmCount> kCiphers{{
    {"craRijndael_128", 16, 16, 16},
    {"craRijndael_256", 16, 32, 32},
    {"craDES_Single", 8, 16, 8},
    {"craDES_Triple", 24, 16, 16},
    {"craBlowfish", 8, 32, 32},
    {"craTwofish_128", 16, 16, 16},
    {"craTwofish_256", 16, 32, 32},
    {"craSquare", 16, 16, 16},
}};

// The largest block size in the table, that of the triple-lane DES, sizing the feedback and work
// arrays.
constexpr size_t kMaxBlockSize = 24;
// Control block bytes are drawn from 0 to 254.
constexpr uint32_t kControlBlockByteRange = 255;
// Key schedules kept by the page cipher at a time.
constexpr size_t kKeptSchedules = 4;

}  // namespace

const TMRVCipherInfo& MRVCipherInfo(uint8_t algorithm) {
  if (!MRVIsCryptoAlgorithm(algorithm)) MRVRaise(errors::UnknownCryptoAlgorithm, int32_t{algorithm});
  return kCiphers[algorithm];
}

// Hashes the whole password and keeps the first min(digest, key) bytes: DES_Single keeps 8 of 16
// digest bytes, Blowfish all 32 of 32; the digest size alone picks RIPEMD-128 or RIPEMD-256.
std::vector<uint8_t> MRVCipherKeyBytes(uint8_t algorithm, std::string_view password) {
  const TMRVCipherInfo& info = MRVCipherInfo(algorithm);
  std::vector<uint8_t> digest(info.DigestSize);
  const auto* bytes = reinterpret_cast<const CryptoPP::byte*>(password.data());
  if (info.DigestSize == CryptoPP::RIPEMD128::DIGESTSIZE) {
    CryptoPP::RIPEMD128().CalculateDigest(digest.data(), bytes, password.size());
  } else {
    CryptoPP::RIPEMD256().CalculateDigest(digest.data(), bytes, password.size());
  }
  digest.resize(std::min(info.DigestSize, info.KeySize));
  return digest;
}

void MRVWipe(std::string& text) noexcept {
  // Writes through a volatile pointer so the zeroing is not dropped as a store to memory that is
  // about to be cleared.
  volatile char* p = text.data();
  for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
  text.clear();
}

// ---- block ciphers ----

class TMRVCipherKey::TBlockCipher {
 public:
  virtual ~TBlockCipher() = default;
  virtual void Encrypt(const uint8_t* in, uint8_t* out) const = 0;
  virtual void Decrypt(const uint8_t* in, uint8_t* out) const = 0;
};

namespace {

// One library block cipher keyed both ways.
template <class TCipher>
class TLibraryBlock : public TMRVCipherKey::TBlockCipher {
 public:
  // The library's encryption and decryption objects keep separate schedules, so both are keyed
  // from the same bytes.
  explicit TLibraryBlock(std::span<const uint8_t> key) {
    FEnc.SetKey(key.data(), key.size());
    FDec.SetKey(key.data(), key.size());
  }
  void Encrypt(const uint8_t* in, uint8_t* out) const override { FEnc.ProcessBlock(in, out); }
  void Decrypt(const uint8_t* in, uint8_t* out) const override { FDec.ProcessBlock(in, out); }

 private:
  typename TCipher::Encryption FEnc;
  typename TCipher::Decryption FDec;
};

// DES over 24-byte blocks of three lanes (see the header).
class TTripleLaneDES : public TMRVCipherKey::TBlockCipher {
 public:
  explicit TTripleLaneDES(std::span<const uint8_t> key) {
    std::array<uint8_t, 24> k{};
    // A key shorter than 24 bytes leaves the rest zero; each 8-byte third keys one DES stage, and
    // the local copy is zeroed afterwards.
    std::copy_n(key.begin(), std::min<size_t>(key.size(), k.size()), k.begin());
    for (size_t i = 0; i < 3; ++i) {
      FEnc[i].SetKey(k.data() + 8 * i, 8);
      FDec[i].SetKey(k.data() + 8 * i, 8);
    }
    std::fill(k.begin(), k.end(), uint8_t{0});
  }
  void Encrypt(const uint8_t* in, uint8_t* out) const override {
    // Copying first lets in and out be the same buffer, as Encipher passes them; every stage then
    // works in place on out.
    std::memmove(out, in, 24);
    Lanes(FEnc[0], out);
    Exchange(out);
    Lanes(FDec[1], out);
    Exchange(out);
    Lanes(FEnc[2], out);
  }
  void Decrypt(const uint8_t* in, uint8_t* out) const override {
    std::memmove(out, in, 24);
    Lanes(FDec[2], out);
    Exchange(out);
    Lanes(FEnc[1], out);
    Exchange(out);
    Lanes(FDec[0], out);
  }

 private:
  static void Lanes(const CryptoPP::BlockTransformation& des, uint8_t* block) {
    for (size_t lane = 0; lane < 3; ++lane) des.ProcessBlock(block + 8 * lane);
  }
  // Swaps bytes 4..7 with 8..11, moving half of lane 0 into lane 1; applied twice it restores the
  // block, so Decrypt can undo Encrypt.
  static void Exchange(uint8_t* block) { std::swap_ranges(block + 4, block + 8, block + 8); }

  std::array<CryptoPP::DES::Encryption, 3> FEnc;
  std::array<CryptoPP::DES::Decryption, 3> FDec;
};

std::unique_ptr<TMRVCipherKey::TBlockCipher> MakeBlock(uint8_t algorithm, std::span<const uint8_t> key) {
  // Raises for a code outside the eight before the switch; the 128- and 256-bit Rijndael and
  // Twofish cases share a class and differ only by key length.
  MRVCipherInfo(algorithm);  // one of the eight
  switch (static_cast<TMRVCryptoAlgorithm>(algorithm)) {
    case TMRVCryptoAlgorithm::craRijndael_128:
    case TMRVCryptoAlgorithm::craRijndael_256:
      return std::make_unique<TLibraryBlock<CryptoPP::AES>>(key);
    case TMRVCryptoAlgorithm::craDES_Single:
      return std::make_unique<TLibraryBlock<CryptoPP::DES>>(key);
    case TMRVCryptoAlgorithm::craDES_Triple:
      return std::make_unique<TTripleLaneDES>(key);
    case TMRVCryptoAlgorithm::craBlowfish:
      return std::make_unique<TLibraryBlock<CryptoPP::Blowfish>>(key);
    case TMRVCryptoAlgorithm::craTwofish_128:
    case TMRVCryptoAlgorithm::craTwofish_256:
      return std::make_unique<TLibraryBlock<CryptoPP::Twofish>>(key);
    case TMRVCryptoAlgorithm::craSquare:
      return std::make_unique<TLibraryBlock<CryptoPP::Square>>(key);
  }
  MRVRaise(errors::UnknownCryptoAlgorithm, int32_t{algorithm});
}

void XorInto(uint8_t* target, const uint8_t* source, size_t n) {
  for (size_t i = 0; i < n; ++i) target[i] ^= source[i];
}

}  // namespace

// ---- key schedule and chaining ----

TMRVCipherKey::TMRVCipherKey(uint8_t algorithm, std::string_view password) : FAlgorithm(algorithm) {
  std::vector<uint8_t> key = MRVCipherKeyBytes(algorithm, password);
  // The derived key is zeroed on both paths, also when keying throws.
  try {
    FBlock = MakeBlock(algorithm, key);
  } catch (...) {
    std::fill(key.begin(), key.end(), uint8_t{0});
    throw;
  }
  std::fill(key.begin(), key.end(), uint8_t{0});
}

// The bytes go to the block cipher as given, without hashing or truncation, so their length must
// suit the library cipher.
TMRVCipherKey::TMRVCipherKey(uint8_t algorithm, std::span<const uint8_t> keyBytes)
    : FAlgorithm(algorithm), FBlock(MakeBlock(algorithm, keyBytes)) {}

TMRVCipherKey::~TMRVCipherKey() = default;

uint32_t TMRVCipherKey::BlockSize() const { return kCiphers[FAlgorithm].BlockSize; }

void TMRVCipherKey::EncryptBlock(const uint8_t* in, uint8_t* out) const { FBlock->Encrypt(in, out); }
void TMRVCipherKey::DecryptBlock(const uint8_t* in, uint8_t* out) const { FBlock->Decrypt(in, out); }

void TMRVCipherKey::Encipher(std::span<uint8_t> buffer) const {
  // With 16-byte blocks and a 40-byte buffer, blocks at 0 and 16 are chained, then bytes 32..39
  // are XORed with the first 8 bytes of E(F). A buffer shorter than a block gets only that XOR; an
  // empty one is untouched.
  const size_t n = BlockSize();
  std::array<uint8_t, kMaxBlockSize> feedback;
  std::array<uint8_t, kMaxBlockSize> work;
  feedback.fill(0xFF);
  size_t pos = 0;
  for (; pos + n <= buffer.size(); pos += n) {
    uint8_t* block = buffer.data() + pos;
    XorInto(block, feedback.data(), n);     // P xor F
    FBlock->Encrypt(block, block);          // C
    // The feedback takes the fresh cipher block, so each block depends on all earlier ones.
    XorInto(feedback.data(), block, n);     // F := C xor F
  }
  if (pos < buffer.size()) {
    FBlock->Encrypt(feedback.data(), work.data());
    XorInto(buffer.data() + pos, work.data(), buffer.size() - pos);
  }
}

void TMRVCipherKey::Decipher(std::span<uint8_t> buffer) const {
  const size_t n = BlockSize();
  std::array<uint8_t, kMaxBlockSize> feedback;
  std::array<uint8_t, kMaxBlockSize> cipherBlock;
  feedback.fill(0xFF);
  size_t pos = 0;
  for (; pos + n <= buffer.size(); pos += n) {
    uint8_t* block = buffer.data() + pos;
    // The cipher block is saved before the in-place decryption, since the feedback needs it
    // afterwards.
    std::memcpy(cipherBlock.data(), block, n);
    FBlock->Decrypt(block, block);           // D(C)
    XorInto(block, feedback.data(), n);      // P = D(C) xor F
    XorInto(feedback.data(), cipherBlock.data(), n);  // F := C xor F
  }
  if (pos < buffer.size()) {
    // The tail is enciphered with E, not D, so both directions XOR the same bytes and undo each
    // other.
    FBlock->Encrypt(feedback.data(), cipherBlock.data());
    XorInto(buffer.data() + pos, cipherBlock.data(), buffer.size() - pos);
  }
}

// ---- the page cipher ----

struct TMRVCipher::TEntry {
  uint8_t Algorithm = 0;
  std::string Password;
  std::mutex Use;  // one call at a time on the schedule
  std::unique_ptr<TMRVCipherKey> Key;
  // The password is wiped when the last shared owner releases the entry, which may come after
  // eviction or Forget.
  ~TEntry() { MRVWipe(Password); }
};

TMRVCipher::~TMRVCipher() = default;

std::shared_ptr<TMRVCipher::TEntry> TMRVCipher::Find(uint8_t algorithm, std::string_view password) {
  // Under FMutex, a hit moves to the front; a miss makes the schedule, inserts it first and drops
  // the oldest beyond four. With A,B,C,D kept, finding C gives C,A,B,D; a new E then gives
  // E,C,A,B.
  std::lock_guard<std::mutex> lock(FMutex);
  const auto it = std::find_if(FEntries.begin(), FEntries.end(), [&](const std::shared_ptr<TEntry>& e) {
    return e->Algorithm == algorithm && e->Password == password;
  });
  if (it != FEntries.end()) {
    std::rotate(FEntries.begin(), it, it + 1);
    return FEntries.front();
  }
  auto entry = std::make_shared<TEntry>();
  entry->Algorithm = algorithm;
  entry->Password.assign(password);
  // A throwing key construction leaves the list and the count unchanged, and Run turns the
  // exception into false.
  entry->Key = std::make_unique<TMRVCipherKey>(algorithm, password);
  ++FSchedulesMade;
  FEntries.insert(FEntries.begin(), entry);
  if (FEntries.size() > kKeptSchedules) FEntries.pop_back();
  return entry;
}

bool TMRVCipher::Run(uint8_t algorithm, std::span<uint8_t> buffer, std::string_view password, bool encipher) {
  if (!MRVIsCryptoAlgorithm(algorithm)) return false;
  try {
    // FMutex is released when Find returns, so only the entry's own mutex serializes use of this
    // schedule; the shared pointer keeps it alive if it is evicted meanwhile.
    const std::shared_ptr<TEntry> entry = Find(algorithm, password);
    std::lock_guard<std::mutex> lock(entry->Use);
    if (encipher) {
      entry->Key->Encipher(buffer);
    } else {
      entry->Key->Decipher(buffer);
    }
    return true;
  } catch (...) {
    return false;
  }
}

bool TMRVCipher::Encipher(uint8_t algorithm, std::span<uint8_t> buffer, std::string_view password) {
  return Run(algorithm, buffer, password, true);
}

bool TMRVCipher::Decipher(uint8_t algorithm, std::span<uint8_t> buffer, std::string_view password) {
  return Run(algorithm, buffer, password, false);
}

void TMRVCipher::Forget(std::string_view password) {
  std::lock_guard<std::mutex> lock(FMutex);
  // An entry in use by a running call survives until that call drops its pointer.
  std::erase_if(FEntries, [&](const std::shared_ptr<TEntry>& e) { return e->Password == password; });
}

uint64_t TMRVCipher::SchedulesMade() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FSchedulesMade;
}

TMRVCryptoHeader MRVNewCryptoHeader(const TMRVPassword& password, TMRVPageCipher& cipher,
                                    const std::string& fileName) {
  // Checks the code before drawing random bytes; the checksum covers the plain control block,
  // which is then enciphered in place.
  MRVCipherInfo(password.CryptoAlgorithm);  // one of the eight
  TMRVCryptoHeader crypto;
  crypto.CryptoAlgorithm = password.CryptoAlgorithm;
  for (uint8_t& b : crypto.ControlBlock) b = static_cast<uint8_t>(MRVRandom(kControlBlockByteRange));
  crypto.ControlBlockCRC = MRVCrc32(crypto.ControlBlock);
  if (!cipher.Encipher(crypto.CryptoAlgorithm, crypto.ControlBlock, password.Password)) {
    MRVRaise(errors::CipherFailedOnCreate, fileName);
  }
  return crypto;
}

TMRVCipher& MRVStandardCipher() {
  // Never destroyed: databases may still close while the process exits.
  alignas(TMRVCipher) static std::byte storage[sizeof(TMRVCipher)];
  static TMRVCipher* const cipher = std::construct_at(reinterpret_cast<TMRVCipher*>(storage));
  return *cipher;
}

}  // namespace veltrane
