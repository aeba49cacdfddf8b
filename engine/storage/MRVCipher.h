// The ciphers of enciphered database files: eight block-cipher choices, the
// key each derives from the password, and the chaining that every choice
// shares, behind the page-cipher interface of the disk storage.
//
// Key: the password's bytes hashed with the choice's hash (RIPEMD-128 or
// RIPEMD-256); the key is the first min(digest, largest key) bytes. The
// feedback block F starts as one block of 0xFF. Each whole block P becomes
// C = E(P xor F), then F := C xor F; a last partial block of n bytes is XORed
// with the first n bytes of E(F). Deciphering: P = D(C) xor F, F := C xor F,
// and the same XOR for the tail. Each buffer is enciphered on its own, so
// equal plain buffers give equal enciphered ones.
//
// These constructions are weak (an unsalted hash as the key, a fixed
// starting block, no integrity but a plain CRC beside the data, single DES, a
// zero third DES key); stored files depend on them, so they are kept exactly.
//
// `craDES_Triple` works on 24-byte blocks of three 8-byte lanes: DES
// encryption with K1, decryption with K2, encryption with K3, each on the
// three lanes apart, with bytes 4..7 and 8..11 exchanged after the first and
// after the second stage. Its 16-byte key leaves K3 all zeros.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storage/MRVDiskPageManager.h"

namespace veltrane {

// The cipher choice, as stored in the crypto header and in each enciphered
// page's header.
enum class TMRVCryptoAlgorithm : uint8_t {
  craRijndael_128 = 0,
  craRijndael_256 = 1,
  craDES_Single = 2,
  craDES_Triple = 3,
  craBlowfish = 4,
  craTwofish_128 = 5,
  craTwofish_256 = 6,
  craSquare = 7,
};
inline constexpr uint8_t kCryptoAlgorithmCount = 8;

// Whether a stored code names one of the eight choices.
constexpr bool MRVIsCryptoAlgorithm(uint8_t code) { return code < kCryptoAlgorithmCount; }

struct TMRVCipherInfo {
  std::string_view Name;
  uint32_t BlockSize;   // bytes
  uint32_t DigestSize;  // 16: RIPEMD-128, 32: RIPEMD-256
  uint32_t KeySize;     // key bytes taken from the digest
};

// Raises UnknownCryptoAlgorithm for a code that is not one of the eight.
const TMRVCipherInfo& MRVCipherInfo(uint8_t algorithm);

// The key bytes a password gives under a choice (for tests and tools).
std::vector<uint8_t> MRVCipherKeyBytes(uint8_t algorithm, std::string_view password);

// Overwrites the text's bytes so that the password does not stay in memory
// when the string's storage is released or reused.
void MRVWipe(std::string& text) noexcept;

// The key schedule of one password under one choice, both directions. Its
// calls are not reentrant: one thread at a time uses an object.
class TMRVCipherKey {
 public:
  // Raises UnknownCryptoAlgorithm for a code that is not one of the eight.
  TMRVCipherKey(uint8_t algorithm, std::string_view password);
  // Keyed with the given key bytes instead of a password's (tests).
  TMRVCipherKey(uint8_t algorithm, std::span<const uint8_t> keyBytes);
  ~TMRVCipherKey();
  TMRVCipherKey(const TMRVCipherKey&) = delete;
  TMRVCipherKey& operator=(const TMRVCipherKey&) = delete;

  uint8_t Algorithm() const { return FAlgorithm; }
  uint32_t BlockSize() const;
  // The chained transformation of a whole buffer, in place.
  void Encipher(std::span<uint8_t> buffer) const;
  void Decipher(std::span<uint8_t> buffer) const;
  // The bare block cipher on one block (BlockSize bytes).
  void EncryptBlock(const uint8_t* in, uint8_t* out) const;
  void DecryptBlock(const uint8_t* in, uint8_t* out) const;

  class TBlockCipher;

 private:
  uint8_t FAlgorithm;
  std::unique_ptr<TBlockCipher> FBlock;
};

// The engine's page cipher. Key schedules are made once per password and
// choice and kept (a few at a time); a schedule is used by one call at a
// time. Answers false for a code that is not one of the eight or when the
// block cipher fails; the buffer is then not reliably transformed.
class TMRVCipher : public TMRVPageCipher {
 public:
  TMRVCipher() = default;
  ~TMRVCipher() override;
  bool Encipher(uint8_t algorithm, std::span<uint8_t> buffer, std::string_view password) override;
  bool Decipher(uint8_t algorithm, std::span<uint8_t> buffer, std::string_view password) override;
  // Drops (and wipes) the schedules kept for the password.
  void Forget(std::string_view password) override;
  // How many key schedules were made so far (tests).
  uint64_t SchedulesMade() const;

 private:
  struct TEntry;
  std::shared_ptr<TEntry> Find(uint8_t algorithm, std::string_view password);
  bool Run(uint8_t algorithm, std::span<uint8_t> buffer, std::string_view password, bool encipher);

  mutable std::mutex FMutex;
  std::vector<std::shared_ptr<TEntry>> FEntries;  // most recently used first
  uint64_t FSchedulesMade = 0;
};

// The crypto header of a new enciphered file: the password's cipher, a
// control block of random bytes (0 to 254) with the checksum of the plain
// block, the block then enciphered. Raises UnknownCryptoAlgorithm, and
// CipherFailedOnCreate (naming `fileName`) when the cipher fails.
TMRVCryptoHeader MRVNewCryptoHeader(const TMRVPassword& password, TMRVPageCipher& cipher, const std::string& fileName);

// The process's page cipher that disk databases use unless told otherwise;
// it lives as long as the process.
TMRVCipher& MRVStandardCipher();

}  // namespace veltrane
