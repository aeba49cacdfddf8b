// The PPMd (variant G) model: prediction by partial matching with information
// inheritance, over contexts of up to MaxOrder bytes.
//
// Memory layout (inside the sub-allocator's heap, references are 32-bit
// offsets, 0 is null; fields are little-endian and unaligned):
//   context, one unit (12 bytes):
//     +0 NumStats  u16   number of symbols seen in the context (0: a context
//                        that is only a place-holder for a successor still to
//                        be built)
//     +2 SummFreq  u16   total of the frequencies plus the escape frequency
//     +4 Stats     u32   block of NumStats states, two per unit
//     +8 Suffix    u32   the context one byte shorter (null for order 0)
//   a context of one symbol keeps that state in place of SummFreq and Stats
//   (bytes 2..7: the "binary" context);
//   state, 6 bytes: +0 Symbol u8, +1 Freq u8, +2 Successor u32 (the context
//   that follows the symbol, or null).
// Invariants: the order-0 context holds all 256 symbols, so coding never falls
// past it except for the end marker; a context's states are ordered by
// falling frequency where it matters for speed (the first state is the most
// likely); every context but order 0 has a suffix; encoder and decoder run the
// same updates, so their models (and their memory) stay equal symbol by
// symbol. When the heap runs out the model restarts from scratch at that
// symbol on both sides.
//
// Coding of one symbol: the current context codes it directly (binary
// contexts with adaptive probabilities indexed by frequency and history, the
// others by their frequency table); otherwise an escape is coded and the
// shorter contexts follow, with the symbols already seen masked and the escape
// frequency estimated from secondary statistics (SEE). The end of the data is
// an escape out of every context down to order 0 and beyond.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "base/MRVPPMdAllocator.h"
#include "base/MRVPPMdRangeCoder.h"

namespace veltrane {

class TMRVPPMdModel {
 public:
  static constexpr int kMinOrder = 2;
  static constexpr int kMaxOrder = 64;

  // `maxOrder` 2..64 and `memoryBytes` of model memory (checked by the caller).
  TMRVPPMdModel(int maxOrder, uint32_t memoryBytes);

  // Codes `symbol` (0..255), or the end marker for -1. Answers false once the
  // end marker is coded; the encoder is then flushed by the caller.
  bool EncodeSymbol(TMRVPPMdRangeEncoder& rc, int symbol);
  // The next symbol, or -1 for the end marker.
  int DecodeSymbol(TMRVPPMdRangeDecoder& rc);
  // How often the model ran out of memory and started afresh.
  uint32_t Restarts() const { return FRestarts; }

 private:
  struct TState {
    uint8_t Symbol;
    uint8_t Freq;
    uint32_t Successor;
  };
  // Escape estimation for contexts with masked symbols: a running mean with
  // an adaptation period that grows with use.
  struct TSee {
    uint16_t Summ = 0;
    uint8_t Shift = 0;
    uint8_t Count = 0;
    void Init(uint32_t value);
    uint32_t Mean();
    void Update();
  };
  struct TSubRange {
    uint32_t Low = 0;
    uint32_t High = 0;
    uint32_t Scale = 0;
  };

  static constexpr uint32_t kStateSize = 6;

  // Raw access with a bounds check of the reference: every field read at a
  // reference up to the last unit's last byte stays inside the heap's padding.
  // Fields are composed byte by byte (little-endian), which the optimiser turns
  // into plain loads and stores.
#if defined(__GNUC__)
#define MRV_PPMD_INLINE inline __attribute__((always_inline))
#else
#define MRV_PPMD_INLINE inline
#endif
  MRV_PPMD_INLINE uint8_t* At(uint32_t ref) {
    if (ref > FLimit) RaiseModelDamaged();
    return FBase + ref;
  }
  MRV_PPMD_INLINE uint16_t Get16(uint32_t ref) {
    const uint8_t* p = At(ref);
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
  }
  MRV_PPMD_INLINE uint32_t Get32(uint32_t ref) {
    const uint8_t* p = At(ref);
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
  }
  MRV_PPMD_INLINE void Set16(uint32_t ref, uint32_t v) {
    uint8_t* p = At(ref);
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
  }
  MRV_PPMD_INLINE void Set32(uint32_t ref, uint32_t v) {
    uint8_t* p = At(ref);
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
  }

  MRV_PPMD_INLINE uint32_t NumStats(uint32_t ctx) { return Get16(ctx); }
  MRV_PPMD_INLINE void SetNumStats(uint32_t ctx, uint32_t v) { Set16(ctx, v); }
  MRV_PPMD_INLINE uint32_t SummFreq(uint32_t ctx) { return Get16(ctx + 2); }
  MRV_PPMD_INLINE void SetSummFreq(uint32_t ctx, uint32_t v) { Set16(ctx + 2, v); }
  MRV_PPMD_INLINE uint32_t Stats(uint32_t ctx) { return Get32(ctx + 4); }
  MRV_PPMD_INLINE void SetStats(uint32_t ctx, uint32_t v) { Set32(ctx + 4, v); }
  MRV_PPMD_INLINE uint32_t Suffix(uint32_t ctx) { return Get32(ctx + 8); }
  MRV_PPMD_INLINE void SetSuffix(uint32_t ctx, uint32_t v) { Set32(ctx + 8, v); }
  static uint32_t OneState(uint32_t ctx) { return ctx + 2; }

  MRV_PPMD_INLINE uint8_t& Symbol(uint32_t s) { return *At(s); }
  MRV_PPMD_INLINE uint8_t& Freq(uint32_t s) { return *At(s + 1); }
  MRV_PPMD_INLINE uint32_t Successor(uint32_t s) { return Get32(s + 2); }
  MRV_PPMD_INLINE void SetSuccessor(uint32_t s, uint32_t v) { Set32(s + 2, v); }
  TState LoadState(uint32_t s) { return {Symbol(s), Freq(s), Successor(s)}; }
  void StoreState(uint32_t s, const TState& v) {
    Symbol(s) = v.Symbol;
    Freq(s) = v.Freq;
    SetSuccessor(s, v.Successor);
  }
  void SwapStates(uint32_t a, uint32_t b);
  // The state of `symbol` in a context of several symbols.
  uint32_t FindState(uint32_t ctx, uint32_t symbol);
  // The next unmasked state after `s` within the states of `ctx`.
  uint32_t NextUnmasked(uint32_t s, uint32_t end);

  [[noreturn]] static void RaiseModelDamaged();

  void StartModel();
  void ClearMask();
  void Rescale(uint32_t ctx);
  bool MakeRoot(uint32_t skipCount, uint32_t p1);
  void UpdateModel();
  // After a symbol: either follow the successor or update the model.
  void NextContext();

  uint16_t& BinSummFor(uint32_t ctx);
  void BinFound(uint32_t ctx, uint16_t& bs);
  void BinEscape(uint32_t ctx, uint16_t& bs);
  void EncodeBinSymbol(uint32_t ctx, int symbol);
  void DecodeBinSymbol(uint32_t ctx, TMRVPPMdRangeDecoder& rc);
  void FirstFound(uint32_t ctx, uint32_t p);
  void EscapeAll(uint32_t ctx, uint32_t last);
  void EncodeSymbol1(uint32_t ctx, int symbol);
  void DecodeSymbol1(uint32_t ctx, TMRVPPMdRangeDecoder& rc);
  void Update1(uint32_t ctx, uint32_t p);
  void Update2(uint32_t ctx, uint32_t p);
  TSee& MakeEscFreq2(uint32_t ctx, int diff);
  void EncodeSymbol2(uint32_t ctx, int symbol);
  void DecodeSymbol2(uint32_t ctx, TMRVPPMdRangeDecoder& rc);

  TMRVPPMdAllocator FAlloc;
  uint8_t* FBase;
  uint32_t FLimit;
  int FMaxOrder;
  uint32_t FRestarts = 0;

  uint32_t FMinContext = 0;
  uint32_t FMedContext = 0;
  uint32_t FMaxContext = 0;
  uint32_t FFoundState = 0;
  int FNumMasked = 0;
  int FInitEsc = 0;
  int FOrderFall = 0;
  uint8_t FEscCount = 0;
  uint8_t FPrevSuccess = 0;
  TSubRange FRange;
  std::array<uint8_t, 256> FCharMask{};
  std::array<std::array<uint16_t, 16>, 128> FBinSumm{};
  std::array<std::array<TSee, 8>, 44> FSee{};
};

#undef MRV_PPMD_INLINE

}  // namespace veltrane
