/*
 * Picks a deterministic subset of backends for one frontend. Backends sit in a table of blocks of
 * ten slots, shuffled from a seed that frontends with the same FrontendID and index group share.
 * Each of those ten starts in its own column, so their first passes over the blocks read different
 * slots. Subset derives the parameters, the block order and the table, then walks column by column
 * until it has made enough picks.
 */
#include "rpc/observability/subsetting/ambrevel/ambrevel.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "rpc/observability/subsetting/bitmap/bitmap.h"
#include "rpc/observability/subsetting/stable/stable.h"

namespace rpc::observability::subsetting::ambrevel {
namespace {

constexpr std::int64_t kBlockSize = 10;
// The column of the frontend whose index ends in digit i: 0 .. 9 in bit-reversed order.
constexpr std::array<std::int64_t, kBlockSize> kColumnOffset = {0, 8, 4, 2, 6, 1, 9, 5, 3, 7};

// Swaps neighbouring bits, then pairs, then nibbles; the byte swap finishes the reversal.
std::uint32_t Reverse32(std::uint32_t x) {
  x = ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
  x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
  x = ((x >> 4) & 0x0F0F0F0Fu) | ((x & 0x0F0F0F0Fu) << 4);
  return std::byteswap(x);
}

std::uint64_t Reverse64(std::uint64_t x) {
  return (std::uint64_t{Reverse32(static_cast<std::uint32_t>(x))} << 32) | Reverse32(static_cast<std::uint32_t>(x >> 32));
}

struct InternalParams {
  std::int64_t blocks;        // ceil(T / 10); slots at or above T are placeholders
  std::uint64_t seed;         // shared by the ten frontends of a group
  std::int64_t column;        // this frontend's column within every block
  std::uint64_t first_block;  // position in the block order where the walk starts
};

// With T = 25, FrontendID 5 and index 23 there are 3 blocks, the group is 2, the seed 7 and the
// column 2. Reversed, 7 is 0xE0000000, or 0.875 of 2^32, and 0.875 x 3 gives first block 2. The
// result stays below the block count because the reversed seed is below 2^32.
InternalParams CalculateInternalParams(std::int64_t total, std::uint64_t frontend_id, std::uint32_t index) {
  InternalParams p;
  p.blocks = static_cast<std::int64_t>(std::ceil(static_cast<double>(total) / kBlockSize));
  const std::uint64_t group = index / kBlockSize;
  p.seed = (frontend_id + group) & 0x7FFFFFFF;
  p.column = kColumnOffset[index % kBlockSize];
  p.first_block = (std::uint64_t{Reverse32(static_cast<std::uint32_t>(p.seed))} * static_cast<std::uint64_t>(p.blocks)) >> 32;
  return p;
}

// 0 .. blocks - 1 in bit-reversed order, so that consecutive picks land far apart.
std::vector<std::int64_t> GenerateLots(std::int64_t blocks) {
  // For 3 blocks this is 2 bits: the reversed values are 0, 2, 1, 3, and 3 is dropped. One block
  // needs 0 bits, handled apart below because shifting a 32-bit value by 32 is undefined.
  const int bits = std::bit_width(static_cast<std::uint64_t>(blocks - 1));  // ceil(log2(blocks))
  std::vector<std::int64_t> order;
  if (bits >= 32) return order;
  order.reserve(blocks);
  for (std::uint32_t v = 0; v < (std::uint32_t{1} << bits); ++v) {
    const std::int64_t lot = bits == 0 ? 0 : Reverse32(v) >> (32 - bits);
    if (lot < blocks) order.push_back(lot);
  }
  return order;
}

struct RingEntry {
  std::uint64_t Position;  // the backend index with its 64 bits reversed
  std::int64_t Backend;
};

// The slot table: backend i in slot i, down backends below T - U swapped with the healthy ones
// among the top U, then every block shuffled.
std::vector<std::int64_t> GenerateBackends(std::int64_t total, const std::vector<std::int64_t>& down_list,
                                           const std::unordered_set<std::int64_t>& down, std::int64_t blocks,
                                           std::uint64_t seed) {
  std::vector<std::int64_t> slots(blocks * kBlockSize);
  for (std::int64_t i = 0; i < static_cast<std::int64_t>(slots.size()); ++i) slots[i] = i;

  // U counts distinct down backends, so the healthy ones among the top U are as many as the
  // distinct down ones below T - U. With T = 10 and 2 and 9 down, U is 2, and healthy 8 trades
  // slots with 2.
  const auto unusable = static_cast<std::int64_t>(down.size());
  std::vector<RingEntry> ring;
  for (std::int64_t d : down_list) {
    if (d >= 0 && d < total - unusable) ring.push_back({Reverse64(static_cast<std::uint64_t>(d)), d});
  }
  std::sort(ring.begin(), ring.end(), [](const RingEntry& a, const RingEntry& b) { return a.Position < b.Position; });
  bitmap::Bitmap free(static_cast<std::int64_t>(ring.size()));
  free.SetRange(0, free.Length());
  for (std::int64_t j = total - 1; j >= total - unusable; --j) {
    if (down.contains(j)) continue;
    const std::uint64_t p = Reverse64(static_cast<std::uint64_t>(j));
    const auto from = std::lower_bound(ring.begin(), ring.end(), p,
                                       [](const RingEntry& e, std::uint64_t pos) { return e.Position < pos; }) -
                      ring.begin();
    // Takes the first unused ring entry at or after the position, wrapping to the start. Clearing
    // the bit afterwards keeps an entry from being used twice.
    std::int64_t entry = free.NextSet(from);
    if (entry < 0) entry = free.NextSet(0);
    std::swap(slots[j], slots[ring[entry].Backend]);
    free.Clear(entry);
  }

  // One generator runs through all blocks, so each shuffle depends on the draws before it;
  // changing the block order or the number of draws changes the table.
  stable::PCGRand32 rand(seed);
  for (std::int64_t m = 0; m < blocks; ++m) {
    std::int64_t* block = &slots[m * kBlockSize];
    stable::Shuffle(rand, kBlockSize, [block](std::int64_t i, std::int64_t j) { std::swap(block[i], block[j]); });
  }
  return slots;
}

}  // namespace

std::vector<std::int64_t> BalancedSubsetter::Subset(const subset::Params& params) const {
  const std::int64_t total = params.TotalSize, size = params.SubsetSize;
  if (total < 1 || size < 1) return {};
  const InternalParams p = CalculateInternalParams(total, FrontendID, static_cast<std::uint32_t>(params.FrontendIndex));
  const std::vector<std::int64_t> lots = GenerateLots(p.blocks);
  std::unordered_set<std::int64_t> down;
  // Indexes outside 0 .. T - 1 are ignored, and the set drops repeats, which would otherwise
  // inflate U.
  for (std::int64_t d : params.Down) {
    if (d >= 0 && d < total) down.insert(d);
  }
  const std::vector<std::int64_t> slots = GenerateBackends(total, params.Down, down, p.blocks, p.seed);

  std::vector<std::int64_t> result;
  std::int64_t picks = 0;
  const auto length = static_cast<std::uint64_t>(lots.size());
  // In the example above the lots are 0, 2, 1, so the walk starts at position 2 and reads slots
  // 12, 2 and 22 before moving to column 3. Both indexes wrap, so each slot is visited at most
  // once.
  for (std::int64_t c = p.column; c < p.column + kBlockSize; ++c) {
    for (std::uint64_t q = p.first_block; q < p.first_block + length; ++q) {
      if (picks >= size) return result;
      const std::int64_t b = slots[c % kBlockSize + kBlockSize * lots[q % length]];
      // A placeholder costs no pick, but a down backend does, so the result can be shorter than
      // the requested size.
      if (b >= total) continue;
      if (!down.contains(b)) result.push_back(b);
      ++picks;
    }
  }
  return result;
}

// Repeated calls register once. The frontend ID is read inside the factory, when a subsetter is
// created, not at registration.
void Init() {
  static std::once_flag once;
  std::call_once(once, [] {
    subset::Register("ambrevel", [] {
      auto subsetter = std::make_unique<BalancedSubsetter>();
      subsetter->FrontendID = static_cast<std::uint64_t>(subset::ProcessFrontendID());
      return subsetter;
    });
  });
}

}  // namespace rpc::observability::subsetting::ambrevel
