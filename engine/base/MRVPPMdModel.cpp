/*
 * Codes one byte at a time with the PPMd model and keeps the model up to date, with every context,
 * state and link stored as an offset into the allocator's heap. EncodeSymbol and DecodeSymbol
 * first try the current context FMinContext, either as a binary context or through its frequency
 * table. On an escape (FFoundState left 0) they walk the suffix chain, coding among the symbols
 * not yet masked with an escape weight taken from the SEE tables. Each coding routine leaves its
 * interval in FRange for the range coder. NextContext then either follows the found state's
 * successor or calls UpdateModel. UpdateModel adds the byte to every context that escaped it and
 * builds successor contexts through MakeRoot, restarting the whole model when memory runs out.
 */
#include "base/MRVPPMdModel.h"

#include "base/MRVExcept.h"
#include "base/MRVPPMdErrors.h"

namespace veltrane {

namespace {

// Frequency above which a state's context is rescaled; UpdateModel also uses a quarter (31) and
// seven eighths (108) of it as limits.
constexpr uint32_t kMaxFreq = 124;
constexpr uint32_t kIntBits = 7;
constexpr uint32_t kPeriodBits = 7;
// Binary contexts code with 14-bit probabilities: a FBinSumm entry is the symbol's share of
// kBinScale (16384), and kInterval (128) is the step BinFound adds before subtracting the mean.
constexpr uint32_t kTotBits = kIntBits + kPeriodBits;
constexpr uint32_t kInterval = 1u << kIntBits;
constexpr uint32_t kBinScale = 1u << kTotBits;

// Initial escape estimates of binary contexts, by the kind of context.
constexpr std::array<uint16_t, 16> kInitBinEsc = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x5FFB, 0x5545, 0x63D1, 0x5D9D,
                                                  0x64A1, 0x5ABC, 0x6632, 0x6051, 0x68F6, 0x549B, 0x6BCA, 0x3AB0};
// Escape frequency given to a context built from a binary one, by the
// binary context's escape estimate.
constexpr std::array<uint8_t, 16> kExpEscape = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

// Column of the binary statistics by the number of symbols of the suffix.
constexpr std::array<uint8_t, 256> MakeNs2BsIndex() {
  std::array<uint8_t, 256> t{};
  // Suffixes with 1 to 6 symbols (index suffixNs - 1) map to even columns 0..10, 7 to 50 symbols
  // to 12, more to 14; FPrevSuccess adds 0 or 1 for the odd column.
  int i = 0;
  for (; i < 6; ++i) t[i] = static_cast<uint8_t>(2 * i);
  for (; i < 50; ++i) t[i] = 12;
  for (; i < 256; ++i) t[i] = 14;
  return t;
}
constexpr auto kNs2BsIndex = MakeNs2BsIndex();

// Row of the SEE table by the number of unmasked symbols.
constexpr std::array<uint8_t, 256> MakeNs2Index() {
  std::array<uint8_t, 256> t{};
  // Unmasked counts 1..4 get rows 0..3, 5..12 share rows in pairs, 13..44 in fours, and the rest
  // in eights. For example, diff 10 reads entry 9, giving 4 + (5 >> 1) = row 6.
  int i = 0;
  for (; i < 4; ++i) t[i] = static_cast<uint8_t>(i);
  for (; i < 4 + 8; ++i) t[i] = static_cast<uint8_t>(4 + ((i - 4) >> 1));
  for (; i < 4 + 8 + 32; ++i) t[i] = static_cast<uint8_t>(4 + 4 + ((i - 4 - 8) >> 2));
  for (; i < 256; ++i) t[i] = static_cast<uint8_t>(4 + 4 + 8 + ((i - 4 - 8 - 32) >> 3));
  return t;
}
constexpr auto kNs2Index = MakeNs2Index();
// Rows 0..42 are the ones StartModel initialises; row 43 is kept for contexts of all 256 symbols.
static_assert(kNs2Index[255] < 43);

// Rounded mean of a 14-bit estimate over a 128-step period: summ 12288 gives (12288 + 32) >> 7 =
// 96.
uint32_t BinMean(uint32_t summ) { return (summ + (1u << (kPeriodBits - 2))) >> kPeriodBits; }

}  // namespace

// --- SEE ---------------------------------------------------------------------

void TMRVPPMdModel::TSee::Init(uint32_t value) {
  // Summ holds the estimate scaled by 2^Shift; Init(10) gives Shift 3 and Summ 80, so Mean answers
  // 10.
  Shift = kPeriodBits - 4;
  Summ = static_cast<uint16_t>(value << Shift);
  Count = 3;
}

uint32_t TMRVPPMdModel::TSee::Mean() {
  // Reading the mean also takes it out of Summ, so Summ decays towards the estimate unless Update
  // or an escape adds it back. The result is limited to 10 bits and is never 0, so the coder's
  // total stays positive.
  uint32_t r = static_cast<uint32_t>(Summ >> Shift);
  Summ = static_cast<uint16_t>(Summ - r);
  r &= 0x03FF;
  return r + (r == 0);
}

void TMRVPPMdModel::TSee::Update() {
  // Doubling Summ while Shift grows keeps the mean unchanged but lengthens the period; the next
  // countdown is 3 << old Shift (24 after Init), and growth stops at Shift 7.
  if (Shift < kPeriodBits && --Count == 0) {
    Summ = static_cast<uint16_t>(Summ + Summ);
    Count = static_cast<uint8_t>(3u << Shift++);
  }
}

// --- set-up --------------------------------------------------------------------

TMRVPPMdModel::TMRVPPMdModel(int maxOrder, uint32_t memoryBytes)
    : FAlloc(memoryBytes), FBase(FAlloc.Base()), FLimit(FAlloc.LastUnitOffset() + TMRVPPMdAllocator::kUnitSize - 1), FMaxOrder(maxOrder) {
  // An order outside 2..64 throws the model-damaged error, not the invalid-order one.
  if (maxOrder < kMinOrder || maxOrder > kMaxOrder) RaiseModelDamaged();
  StartModel();
}

void TMRVPPMdModel::RaiseModelDamaged() { throw EMRVException(errors::PPMdModelDamaged); }

void TMRVPPMdModel::StartModel() {
  // Every offset held from before the restart is stale after this; only the blocks allocated below
  // exist.
  FAlloc.Restart();
  // Order 0: every byte once, escape 1.
  // The heap always holds these first blocks (at least 1 MB against 1.6 KB).
  const uint32_t root = FAlloc.AllocContext();
  // 256 states of 6 bytes are 1536 bytes, two states per 12-byte unit: 128 units.
  const uint32_t stats = FAlloc.AllocUnitsRare(256 / 2);
  if (root == 0 || stats == 0) RaiseModelDamaged();
  SetNumStats(root, 256);
  // 256 symbols of frequency 1 plus an escape of 1.
  SetSummFreq(root, 257);
  SetSuffix(root, 0);
  SetStats(root, stats);
  // No successors yet: each state's successor is null.
  for (uint32_t i = 0; i < 256; ++i) StoreState(stats + i * kStateSize, {static_cast<uint8_t>(i), 1, 0});
  FPrevSuccess = 0;
  // A chain of binary contexts for a run of zero bytes up to the maximum order;
  // the last one is a place-holder.
  FMaxContext = root;
  uint32_t p = stats;
  FOrderFall = 1;
  // Builds contexts of orders 1..FMaxOrder along byte 0, each hanging off the previous state. With
  // FMaxOrder 2, the root's byte-0 state leads to a binary context whose byte-0 state leads to the
  // place-holder.
  for (int i = 1;; ++i) {
    uint32_t ctx = FAlloc.AllocContext();
    if (ctx == 0) RaiseModelDamaged();
    SetNumStats(ctx, 1);
    SetSuffix(ctx, FMaxContext);
    SetSuccessor(p, ctx);
    FMaxContext = ctx;
    // The last context gets no state of its own; its NumStats is zeroed just below, making it the
    // place-holder FMaxContext.
    if (i == FMaxOrder) break;
    p = OneState(ctx);
    Symbol(p) = 0;
    Freq(p) = 1;
  }
  SetNumStats(FMaxContext, 0);
  // Coding starts one order below the place-holder, which matches FOrderFall 1.
  FMedContext = FMinContext = Suffix(FMaxContext);

  for (uint32_t i = 0; i < 128; ++i)
    for (uint32_t k = 0; k < 16; ++k) FBinSumm[i][k] = static_cast<uint16_t>(kBinScale - kInitBinEsc[k] / (i + 2));
  for (uint32_t i = 0; i < 43; ++i)
    for (auto& see : FSee[i]) see.Init(4 * i + 10);
  // Shift at the period limit makes Update a no-op for this entry, which only serves contexts of
  // 256 symbols.
  FSee[43][0].Shift = kPeriodBits;
  ClearMask();
}

void TMRVPPMdModel::ClearMask() {
  // A symbol counts as masked when its byte equals FEscCount. The stamp must restart at 1 on a
  // cleared table, because stamp 0 would mask every untouched symbol.
  FEscCount = 1;
  FCharMask.fill(0);
}

// --- helpers -------------------------------------------------------------------

void TMRVPPMdModel::SwapStates(uint32_t a, uint32_t b) {
  TState ta = LoadState(a);
  StoreState(a, LoadState(b));
  StoreState(b, ta);
}

uint32_t TMRVPPMdModel::FindState(uint32_t ctx, uint32_t symbol) {
  // Linear scan. A symbol that is not found means the model and the stream disagree, so it throws
  // instead of running past the block.
  uint32_t p = Stats(ctx);
  const uint32_t n = NumStats(ctx);
  for (uint32_t i = 0; i < n; ++i, p += kStateSize)
    if (Symbol(p) == symbol) return p;
  RaiseModelDamaged();
}

uint32_t TMRVPPMdModel::NextUnmasked(uint32_t s, uint32_t end) {
  // Callers ask for exactly NumStats - FNumMasked unmasked states, so reaching `end` means the
  // mask and the context disagree.
  do {
    s += kStateSize;
    if (s >= end) RaiseModelDamaged();
  } while (FCharMask[Symbol(s)] == FEscCount);
  return s;
}

// --- model update --------------------------------------------------------------

void TMRVPPMdModel::Rescale(uint32_t ctx) {
  const uint32_t oldNs = NumStats(ctx);
  const uint32_t stats = Stats(ctx);
  int i = static_cast<int>(oldNs) - 1;
  uint32_t p = FFoundState;
  // The found state moves to the front.
  for (; p != stats; p -= kStateSize) SwapStates(p, p - kStateSize);
  Freq(stats) = static_cast<uint8_t>(Freq(stats) + 4);
  // The +4 matches the bonus just given to the first state. The total is kept to the 16-bit width
  // of the SummFreq field.
  uint32_t summ = (SummFreq(ctx) + 4) & 0xFFFFu;
  // escFreq ends as the old total minus every old frequency, that is, the escape weight: each
  // state's frequency is subtracted before it is halved.
  int escFreq = static_cast<int>(summ) - Freq(p);
  // Below full order, halving rounds up so that a frequency of 1 stays 1; at full order it can
  // fall to 0 and be dropped.
  const int adder = FOrderFall != 0;
  Freq(p) = static_cast<uint8_t>((Freq(p) + adder) >> 1);
  summ = Freq(p);
  do {
    p += kStateSize;
    escFreq -= Freq(p);
    Freq(p) = static_cast<uint8_t>((Freq(p) + adder) >> 1);
    summ += Freq(p);
    // The halved state has overtaken its predecessor: it is inserted back into place so
    // frequencies stay in falling order.
    if (Freq(p) > Freq(p - kStateSize)) {
      // Keep the order by frequency: move the state up.
      TState tmp = LoadState(p);
      uint32_t p1 = p;
      do {
        StoreState(p1, LoadState(p1 - kStateSize));
        p1 -= kStateSize;
      } while (p1 != stats && tmp.Freq > Freq(p1 - kStateSize));
      StoreState(p1, tmp);
    }
  } while (--i);
  SetSummFreq(ctx, summ);
  // Sorted order puts zero frequencies at the tail; i counts them. For example, halved frequencies
  // 5, 0, 0 give i = 2 and one state left.
  if (Freq(p) == 0) {
    // Drop the states whose frequency fell to zero.
    do {
      ++i;
      p -= kStateSize;
    } while (Freq(p) == 0);
    escFreq += i;
    SetNumStats(ctx, oldNs - static_cast<uint32_t>(i));
    if (NumStats(ctx) == 1) {
      TState tmp = LoadState(stats);
      do {
        // The lone state is halved (rounded up) once for each halving of the escape, until the
        // escape is 1 or less; the loop runs at least once.
        tmp.Freq = static_cast<uint8_t>(tmp.Freq - (tmp.Freq >> 1));
        escFreq >>= 1;
      } while (escFreq > 1);
      // The states used (oldNs + 1) / 2 units; the surviving state moves into the context's inline
      // slot.
      FAlloc.FreeUnits(stats, (oldNs + 1) >> 1);
      FFoundState = OneState(ctx);
      StoreState(FFoundState, tmp);
      return;
    }
  }
  // The escape is halved rounding up (7 becomes 4) and added on top of the halved frequencies.
  escFreq -= escFreq >> 1;
  SetSummFreq(ctx, SummFreq(ctx) + static_cast<uint32_t>(escFreq));
  const uint32_t n0 = (oldNs + 1) >> 1;
  const uint32_t n1 = (NumStats(ctx) + 1) >> 1;
  // ShrinkUnits may move the block, so Stats is rewritten.
  if (n0 != n1) SetStats(ctx, FAlloc.ShrinkUnits(stats, n0, n1));
  FFoundState = Stats(ctx);
}

bool TMRVPPMdModel::MakeRoot(uint32_t skipCount, uint32_t p1) {
  uint32_t pc = FMinContext;
  // upBranch is the place-holder reached through the found state; its inline state holds the byte
  // that followed this context.
  const uint32_t upBranch = Successor(FFoundState);
  const uint32_t fsSymbol = Symbol(FFoundState);
  std::array<uint32_t, kMaxOrder + 2> ps{};
  size_t n = 0;
  auto push = [&](uint32_t s) {
    if (n == ps.size()) RaiseModelDamaged();
    ps[n++] = s;
  };
  uint32_t p = 0;
  bool loop = true;
  bool entry = false;
  // skipCount 0 gives the found state a new context too. Skip count 1 starts from the suffix and
  // leaves the found state alone. Skip count 2 starts one suffix further up.
  if (skipCount == 0) {
    push(FFoundState);
    if (Suffix(pc) == 0) loop = false;
  } else if (skipCount == 2) {
    pc = Suffix(pc);
  }
  // p1 is the suffix's state of the same symbol, already found by UpdateModel, so the first round
  // needs no search.
  if (loop && p1 != 0) {
    p = p1;
    pc = Suffix(pc);
    entry = true;
  }
  if (loop) {
    do {
      if (!entry) {
        pc = Suffix(pc);
        if (pc == 0) RaiseModelDamaged();
        p = NumStats(pc) != 1 ? FindState(pc, fsSymbol) : OneState(pc);
      }
      entry = false;
      // A successor other than the place-holder is an existing longer context: new contexts hang
      // below it. States still pointing at the place-holder are collected.
      if (Successor(p) != upBranch) {
        pc = Successor(p);
        break;
      }
      push(p);
    } while (Suffix(pc) != 0);
  }
  if (pc == 0) RaiseModelDamaged();
  TState up = LoadState(OneState(upBranch));
  // The new byte's frequency is estimated from its weight in pc. With cf 3 and s0 20 it gets 1;
  // with cf 10 and s0 8 it gets 1 + (20 + 24 - 1) / 16 = 3.
  if (NumStats(pc) != 1) {
    uint32_t s = FindState(pc, up.Symbol);
    uint32_t cf = Freq(s) - 1u;
    uint32_t s0 = SummFreq(pc) - NumStats(pc) - cf;
    uint32_t add;
    if (2 * cf <= s0) {
      add = 5 * cf > s0;
    } else {
      if (s0 == 0) RaiseModelDamaged();
      add = (2 * cf + 3 * s0 - 1) / (2 * s0);
    }
    up.Freq = static_cast<uint8_t>(1 + add);
  } else {
    up.Freq = Freq(OneState(pc));
  }
  // The frequency belongs to the place-holder's state too: it becomes a
  // binary context of its own below when the model is at full order.
  Freq(OneState(upBranch)) = up.Freq;
  // Builds binary contexts innermost first: popping ps in reverse makes each new context the
  // suffix of the next. A failed allocation leaves the chain half built, and the caller then
  // restarts the model.
  while (n > 0) {
    uint32_t ctx = FAlloc.AllocContext();
    if (ctx == 0) return false;
    SetNumStats(ctx, 1);
    SetSuffix(ctx, pc);
    SetSuccessor(ps[--n], ctx);
    pc = ctx;
    StoreState(OneState(pc), up);
  }
  if (FOrderFall == 0) {
    SetNumStats(upBranch, 1);
    SetSuffix(upBranch, pc);
  }
  return true;
}

void TMRVPPMdModel::UpdateModel() {
  // Copied first, because the found state's successor is rewritten further down.
  const TState fs = LoadState(FFoundState);
  uint32_t p1 = 0;
  uint32_t skipCount = 0;
  uint32_t successor = 0;
  // The symbol gains weight in the suffix too.
  if (fs.Freq < kMaxFreq / 4) {
    if (uint32_t pc = Suffix(FMinContext); pc != 0) {
      if (NumStats(pc) != 1) {
        p1 = Stats(pc);
        if (Symbol(p1) != fs.Symbol) {
          p1 = FindState(pc, fs.Symbol);
          if (Freq(p1) >= Freq(p1 - kStateSize)) {
            SwapStates(p1, p1 - kStateSize);
            p1 -= kStateSize;
          }
        }
        if (Freq(p1) < 7 * kMaxFreq / 8) {
          Freq(p1) = static_cast<uint8_t>(Freq(p1) + 2);
          SetSummFreq(pc, SummFreq(pc) + 2);
        }
      } else {
        p1 = OneState(pc);
        Freq(p1) = static_cast<uint8_t>(Freq(p1) + (Freq(p1) < 32));
      }
    }
  }
  // FOrderFall is 0 only when no escape happened, since every suffix step raises it. Nothing then
  // needs the symbol added, and the place-holder successor becomes the current context.
  if (FOrderFall == 0) {
    if (!MakeRoot(2, 0)) goto RESTART_MODEL;
    FMinContext = FMedContext = fs.Successor;
    return;
  }
  // When the fall reaches 0, the next context is the found state's own successor. Otherwise a new
  // place-holder (NumStats 0) is allocated for the new states to point at.
  if (--FOrderFall == 0) {
    successor = fs.Successor;
    skipCount = 1;
  } else {
    successor = FAlloc.AllocContext();
    if (successor == 0) goto RESTART_MODEL;
    SetNumStats(successor, 0);
  }
  // The place-holder records the byte that followed it and links onward; MakeRoot later reads this
  // as upBranch.
  if (NumStats(FMaxContext) == 0) {
    Symbol(OneState(FMaxContext)) = fs.Symbol;
    SetSuccessor(OneState(FMaxContext), successor);
  }
  {
    const uint32_t ns = NumStats(FMinContext);
    // s0 is the found context's total minus one per symbol and minus the found symbol's extra
    // weight.
    const uint32_t s0 = SummFreq(FMinContext) - ns - (fs.Freq - 1u);
    // Add the symbol to every context that escaped it.
    for (uint32_t pc = FMedContext; pc != FMinContext; pc = Suffix(pc)) {
      if (pc == 0) RaiseModelDamaged();
      uint32_t ns1 = NumStats(pc);
      if (ns1 != 1) {
        // Two states fit a unit, so an even count means the block is full: 4 states in 2 units
        // grow to 3 units.
        if ((ns1 & 1) == 0) {
          uint32_t stats = FAlloc.ExpandUnits(Stats(pc), ns1 >> 1);
          SetStats(pc, stats);
          if (stats == 0) goto RESTART_MODEL;
        }
        const uint32_t sf = SummFreq(pc);
        // The total grows by 1 when this context has under half the found context's symbols. It
        // grows by 2 more at a quarter or less while SummFreq ≤ 8 * ns1.
        SetSummFreq(pc, sf + (2 * ns1 < ns) + 2 * ((4 * ns1 <= ns) & (sf <= 8 * ns1)));
      } else {
        // A binary context becomes a table: its inline state moves into a new unit, doubled under
        // 30 or set to 120. The escape comes from FInitEsc, which BinEscape set.
        uint32_t p = FAlloc.AllocUnitsRare(1);
        if (p == 0) goto RESTART_MODEL;
        StoreState(p, LoadState(OneState(pc)));
        SetStats(pc, p);
        if (Freq(p) < kMaxFreq / 4 - 1)
          Freq(p) = static_cast<uint8_t>(Freq(p) + Freq(p));
        else
          Freq(p) = kMaxFreq - 4;
        SetSummFreq(pc, Freq(p) + static_cast<uint32_t>(FInitEsc) + (ns > 3));
      }
      // The new state's weight compares the symbol's share in the found context with this
      // context's total. With fs.Freq 1, SummFreq 10 and s0 20: cf 32 against sf 30 gives
      // frequency 2 and SummFreq + 3.
      uint32_t cf = 2u * fs.Freq * (SummFreq(pc) + 6);
      const uint32_t sf = s0 + SummFreq(pc);
      if (cf < 6 * sf) {
        cf = 1 + (cf > sf) + (cf >= 4 * sf);
        SetSummFreq(pc, SummFreq(pc) + 3);
      } else {
        cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
        SetSummFreq(pc, SummFreq(pc) + cf);
      }
      uint32_t p = Stats(pc) + ns1 * kStateSize;
      StoreState(p, {fs.Symbol, static_cast<uint8_t>(cf), successor});
      SetNumStats(pc, ++ns1);
    }
  }
  // MakeRoot may give the found state a new successor, so it is read again; a place-holder
  // successor is built into a real context first.
  if (fs.Successor != 0) {
    if (NumStats(fs.Successor) == 0 && !MakeRoot(skipCount, p1)) goto RESTART_MODEL;
    FMinContext = Successor(FFoundState);
  } else {
    // No successor yet: the found state points at the new place-holder and the model falls one
    // order further from full.
    SetSuccessor(FFoundState, successor);
    ++FOrderFall;
  }
  FMedContext = FMinContext;
  FMaxContext = successor;
  return;
RESTART_MODEL:
  ++FRestarts;
  StartModel();
  // Stamp 0 makes NextContext clear the mask, just as after a wrapped stamp.
  FEscCount = 0;
}

void TMRVPPMdModel::NextContext() {
  // At full order with a real successor there is nothing to add; the successor becomes current.
  if (FOrderFall == 0 && NumStats(Successor(FFoundState)) != 0) {
    FMinContext = FMedContext = Successor(FFoundState);
  } else {
    UpdateModel();
    // FEscCount is 0 after a restart or when Update2 wraps it past 255; stamp 0 would mark every
    // untouched symbol as masked.
    if (FEscCount == 0) ClearMask();
  }
}

// --- binary contexts -------------------------------------------------------------

uint16_t& TMRVPPMdModel::BinSummFor(uint32_t ctx) {
  const uint32_t freq = Freq(OneState(ctx));
  const uint32_t suffixNs = NumStats(Suffix(ctx));
  // Checks that keep the row (frequency 1..128) and the column index inside FBinSumm.
  if (freq == 0 || freq > 128 || suffixNs == 0 || suffixNs > 256) RaiseModelDamaged();
  // For example, frequency 3, a suffix of 10 symbols and a previous success select
  // FBinSumm[2][13].
  return FBinSumm[freq - 1][FPrevSuccess + kNs2BsIndex[suffixNs - 1]];
}

void TMRVPPMdModel::BinFound(uint32_t ctx, uint16_t& bs) {
  const uint32_t s = OneState(ctx);
  FFoundState = s;
  // Frequency stops at 128, the last row of FBinSumm.
  Freq(s) = static_cast<uint8_t>(Freq(s) + (Freq(s) < 128));
  FRange.Low = 0;
  FRange.High = bs;
  bs = static_cast<uint16_t>(bs + kInterval - BinMean(bs));
  FPrevSuccess = 1;
}

void TMRVPPMdModel::BinEscape(uint32_t ctx, uint16_t& bs) {
  // The escape takes [bs, 16384). The lowered estimate's top 4 bits (bs < 16384) pick FInitEsc for
  // a later conversion of this context.
  FRange.Low = bs;
  bs = static_cast<uint16_t>(bs - BinMean(bs));
  FRange.High = kBinScale;
  FInitEsc = kExpEscape[(bs >> 10) & 15];
  FNumMasked = 1;
  FCharMask[Symbol(OneState(ctx))] = FEscCount;
  FPrevSuccess = 0;
  // FFoundState 0 tells the callers to escape to the suffix.
  FFoundState = 0;
}

void TMRVPPMdModel::EncodeBinSymbol(uint32_t ctx, int symbol) {
  uint16_t& bs = BinSummFor(ctx);
  if (Symbol(OneState(ctx)) == symbol)
    BinFound(ctx, bs);
  else
    BinEscape(ctx, bs);
}

void TMRVPPMdModel::DecodeBinSymbol(uint32_t ctx, TMRVPPMdRangeDecoder& rc) {
  uint16_t& bs = BinSummFor(ctx);
  // The decoder compares the same 14-bit count against bs, mirroring the encoder's symbol test.
  if (rc.GetShiftCount(kTotBits) < bs)
    BinFound(ctx, bs);
  else
    BinEscape(ctx, bs);
}

// --- contexts of several symbols, nothing masked -----------------------------------

void TMRVPPMdModel::FirstFound(uint32_t ctx, uint32_t p) {
  FRange.High = Freq(p);
  // A success counts when the first state held over half the total; it steers the next binary
  // lookup.
  FPrevSuccess = 2 * FRange.High > FRange.Scale;
  FFoundState = p;
  Freq(p) = static_cast<uint8_t>(Freq(p) + 4);
  SetSummFreq(ctx, SummFreq(ctx) + 4);
  if (Freq(p) > kMaxFreq) Rescale(ctx);
  FRange.Low = 0;
}

void TMRVPPMdModel::EscapeAll(uint32_t ctx, uint32_t last) {
  // `last` is the last state; the escape masks every symbol of the context.
  FCharMask[Symbol(last)] = FEscCount;
  // Callers reject contexts of fewer than 2 states, so the do-while below never counts down from
  // 0.
  FNumMasked = static_cast<int>(NumStats(ctx));
  int i = FNumMasked - 1;
  uint32_t p = last;
  do {
    p -= kStateSize;
    FCharMask[Symbol(p)] = FEscCount;
  } while (--i);
  FFoundState = 0;
  // Low already holds the sum of all frequencies, so the escape takes what remains up to SummFreq.
  FRange.High = FRange.Scale;
}

void TMRVPPMdModel::Update1(uint32_t ctx, uint32_t p) {
  FFoundState = p;
  Freq(p) = static_cast<uint8_t>(Freq(p) + 4);
  SetSummFreq(ctx, SummFreq(ctx) + 4);
  // Rescale is reached here only after the found state has overtaken its predecessor and been
  // swapped forward.
  if (Freq(p) > Freq(p - kStateSize)) {
    SwapStates(p, p - kStateSize);
    FFoundState = p -= kStateSize;
    if (Freq(p) > kMaxFreq) Rescale(ctx);
  }
}

void TMRVPPMdModel::EncodeSymbol1(uint32_t ctx, int symbol) {
  FRange.Scale = SummFreq(ctx);
  uint32_t p = Stats(ctx);
  if (Symbol(p) == symbol) {
    FirstFound(ctx, p);
    return;
  }
  FPrevSuccess = 0;
  uint32_t loCnt = Freq(p);
  int i = static_cast<int>(NumStats(ctx)) - 1;
  if (i < 1) RaiseModelDamaged();
  for (;;) {
    p += kStateSize;
    if (Symbol(p) == symbol) break;
    loCnt += Freq(p);
    if (--i == 0) {
      FRange.Low = loCnt;
      EscapeAll(ctx, p);
      return;
    }
  }
  FRange.Low = loCnt;
  FRange.High = loCnt + Freq(p);
  Update1(ctx, p);
}

void TMRVPPMdModel::DecodeSymbol1(uint32_t ctx, TMRVPPMdRangeDecoder& rc) {
  FRange.Scale = SummFreq(ctx);
  uint32_t p = Stats(ctx);
  // The first state whose running total exceeds the count is the symbol; a count at or above the
  // sum of all frequencies is an escape.
  const uint32_t count = rc.GetCount(FRange.Scale);
  uint32_t hiCnt = Freq(p);
  if (count < hiCnt) {
    FirstFound(ctx, p);
    return;
  }
  FPrevSuccess = 0;
  int i = static_cast<int>(NumStats(ctx)) - 1;
  if (i < 1) RaiseModelDamaged();
  for (;;) {
    p += kStateSize;
    hiCnt += Freq(p);
    if (hiCnt > count) break;
    if (--i == 0) {
      FRange.Low = hiCnt;
      EscapeAll(ctx, p);
      return;
    }
  }
  FRange.High = hiCnt;
  FRange.Low = hiCnt - Freq(p);
  Update1(ctx, p);
}

// --- contexts with masked symbols ----------------------------------------------

void TMRVPPMdModel::Update2(uint32_t ctx, uint32_t p) {
  FFoundState = p;
  Freq(p) = static_cast<uint8_t>(Freq(p) + 4);
  SetSummFreq(ctx, SummFreq(ctx) + 4);
  if (Freq(p) > kMaxFreq) Rescale(ctx);
  // A new stamp unmasks every symbol at once for the next byte.
  ++FEscCount;
}

TMRVPPMdModel::TSee& TMRVPPMdModel::MakeEscFreq2(uint32_t ctx, int diff) {
  const int ns = static_cast<int>(NumStats(ctx));
  if (diff < 1 || diff > 256) RaiseModelDamaged();
  // The SEE column adds 1 when the suffix has more new symbols than are unmasked here, 2 for a
  // small total (under 11 per symbol), and 4 when more symbols are masked than unmasked.
  if (ns != 256) {
    const int suffixNs = static_cast<int>(NumStats(Suffix(ctx)));
    TSee& see = FSee[kNs2Index[static_cast<size_t>(diff - 1)]]
                    [(diff < suffixNs - ns) + 2 * (static_cast<int>(SummFreq(ctx)) < 11 * ns) +
                     4 * (FNumMasked > diff)];
    FRange.Scale = see.Mean();
    return see;
  }
  // A context of all 256 symbols escapes only for the end marker, so its escape weight is fixed at
  // 1.
  FRange.Scale = 1;
  return FSee[43][0];
}

void TMRVPPMdModel::EncodeSymbol2(uint32_t ctx, int symbol) {
  int i = static_cast<int>(NumStats(ctx)) - FNumMasked;
  TSee& see = MakeEscFreq2(ctx, i);
  const uint32_t end = Stats(ctx) + NumStats(ctx) * kStateSize;
  uint32_t p = Stats(ctx) - kStateSize;
  uint32_t hiCnt = 0;
  do {
    p = NextUnmasked(p, end);
    hiCnt += Freq(p);
    if (Symbol(p) == symbol) {
      FRange.High = hiCnt;
      FRange.Low = hiCnt - Freq(p);
      // The rest of the unmasked symbols only count towards the total.
      uint32_t p1 = p;
      while (--i) {
        p1 = NextUnmasked(p1, end);
        hiCnt += Freq(p1);
      }
      FRange.Scale += hiCnt;
      see.Update();
      Update2(ctx, p);
      return;
    }
    // Symbols passed over are masked. This is harmless on success, since Update2 then changes the
    // stamp, and on an escape it leaves all of them masked.
    FCharMask[Symbol(p)] = FEscCount;
  } while (--i);
  FRange.Low = hiCnt;
  FRange.Scale += hiCnt;
  FRange.High = FRange.Scale;
  // An escape raises the SEE estimate by the coded total.
  see.Summ = static_cast<uint16_t>(see.Summ + FRange.Scale);
  FNumMasked = static_cast<int>(NumStats(ctx));
}

void TMRVPPMdModel::DecodeSymbol2(uint32_t ctx, TMRVPPMdRangeDecoder& rc) {
  int i = static_cast<int>(NumStats(ctx)) - FNumMasked;
  TSee& see = MakeEscFreq2(ctx, i);
  const uint32_t end = Stats(ctx) + NumStats(ctx) * kStateSize;
  // The total must be known before the count is read, so the unmasked states (at most 256) are
  // gathered first.
  std::array<uint32_t, 256> ps;
  size_t n = 0;
  uint32_t p = Stats(ctx) - kStateSize;
  uint32_t hiCnt = 0;
  do {
    p = NextUnmasked(p, end);
    hiCnt += Freq(p);
    ps[n++] = p;
  } while (--i);
  FRange.Scale += hiCnt;
  const uint32_t count = rc.GetCount(FRange.Scale);
  if (count < hiCnt) {
    size_t k = 0;
    hiCnt = 0;
    for (;; ++k) {
      hiCnt += Freq(ps[k]);
      if (hiCnt > count) break;
    }
    p = ps[k];
    FRange.High = hiCnt;
    FRange.Low = hiCnt - Freq(p);
    see.Update();
    Update2(ctx, p);
  } else {
    FRange.Low = hiCnt;
    FRange.High = FRange.Scale;
    for (size_t k = 0; k < n; ++k) FCharMask[Symbol(ps[k])] = FEscCount;
    see.Summ = static_cast<uint16_t>(see.Summ + FRange.Scale);
    FNumMasked = static_cast<int>(NumStats(ctx));
  }
}

// --- one symbol ----------------------------------------------------------------

bool TMRVPPMdModel::EncodeSymbol(TMRVPPMdRangeEncoder& rc, int symbol) {
  if (NumStats(FMinContext) != 1) {
    EncodeSymbol1(FMinContext, symbol);
    rc.Encode(FRange.Low, FRange.High, FRange.Scale);
  } else {
    EncodeBinSymbol(FMinContext, symbol);
    // Binary intervals are scaled by 2^14, hence the shift form.
    rc.EncodeShift(FRange.Low, FRange.High, kTotBits);
  }
  while (FFoundState == 0) {
    rc.Normalize();
    do {
      ++FOrderFall;
      // Each step to the suffix lowers the order. Contexts with no more symbols than are already
      // masked are skipped, and passing order 0 means the end marker was coded.
      FMinContext = Suffix(FMinContext);
      if (FMinContext == 0) return false;
    } while (static_cast<int>(NumStats(FMinContext)) == FNumMasked);
    EncodeSymbol2(FMinContext, symbol);
    rc.Encode(FRange.Low, FRange.High, FRange.Scale);
  }
  NextContext();
  rc.Normalize();
  return true;
}

int TMRVPPMdModel::DecodeSymbol(TMRVPPMdRangeDecoder& rc) {
  if (NumStats(FMinContext) != 1)
    DecodeSymbol1(FMinContext, rc);
  else
    DecodeBinSymbol(FMinContext, rc);
  rc.Remove(FRange.Low, FRange.High);
  while (FFoundState == 0) {
    rc.Normalize();
    do {
      ++FOrderFall;
      FMinContext = Suffix(FMinContext);
      // Falling past order 0 is the end marker.
      if (FMinContext == 0) return -1;
    } while (static_cast<int>(NumStats(FMinContext)) == FNumMasked);
    DecodeSymbol2(FMinContext, rc);
    rc.Remove(FRange.Low, FRange.High);
  }
  const int symbol = Symbol(FFoundState);
  NextContext();
  rc.Normalize();
  return symbol;
}

}  // namespace veltrane
