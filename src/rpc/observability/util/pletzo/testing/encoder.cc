/*
 * Turns lists of literal and copy commands into block-format bytes, and separately into the output
 * they stand for. A block is laid down in a fixed order: a 2-byte command count, the command
 * words, a 4-byte mask, then the literals as raw bytes or, after symbol bytes and a 12-byte split,
 * as coded words. Commands and coded literals go through separate bit writers, each padded to a
 * whole word before the next part is appended. A copy that fits no coding aborts the process.
 */
#include "rpc/observability/util/pletzo/testing/encoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <numeric>

namespace rpc::observability::util::pletzo::testing {
namespace {

// Writes bits most significant first into little-endian 64-bit words; a stream always takes at
// least one word.
class BitWriter {
 public:
  // Takes the low n bits of value, so 5 in 3 bits appends 1, 0, 1. A value may straddle two words,
  // because the flush comes as soon as 64 bits are in.
  void Write(std::uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
      word_ = (word_ << 1) | ((value >> i) & 1);
      if (++used_ == 64) Flush();
    }
  }
  // Moves a partial word's bits to the top and pads with zeros. The test of used_ also avoids a
  // shift by 64, which is undefined. The bytes are moved out, so call this once per writer.
  base::Bytes Finish() {
    if (used_ > 0) word_ <<= 64 - used_;
    if (used_ > 0 || out_.empty()) Flush();
    return std::move(out_);
  }

 private:
  void Flush() {
    for (int i = 0; i < 8; ++i) out_.push_back(static_cast<std::uint8_t>(word_ >> (8 * i)));
    word_ = 0;
    used_ = 0;
  }
  std::uint64_t word_ = 0;
  int used_ = 0;
  base::Bytes out_;
};

// The first 3 bits are 0 or 1 for a literal and 2 to 7 for a copy. A 53-byte literal has n = 52,
// written as 1 and 20. For 64 bytes n = 63 takes 6 bits, so k = 53 goes out as 1 and 21 before n
// itself. A literal may hold at most 65536 bytes: a 17-bit n would give k = 64, whose first 3 bits
// mean a copy.
void WriteCommand(BitWriter& out, const Op& op) {
  if (!op.literal.empty()) {
    const std::uint32_t n = static_cast<std::uint32_t>(op.literal.size()) - 1;
    if (n <= 52) {
      out.Write(n >> 5, 3);
      out.Write(n & 31, 5);
      return;
    }
    const int bits = std::max(6, static_cast<int>(std::bit_width(n)));
    const std::uint32_t k = static_cast<std::uint32_t>(bits) + 47;
    out.Write(k >> 5, 3);
    out.Write(k & 31, 5);
    out.Write(n, bits);
    return;
  }
  struct Coding {
    std::uint32_t t;
    int length_bits;
    std::uint32_t length_base;
    int offset_bits;
  };
  // The first fitting row wins, and for a given length the fitting rows run from shorter to longer
  // codes. Copy(10, 1) passes the rows for lengths 4 to 7 and takes t = 5 with x = 2 and y = 0.
  static constexpr Coding kCodings[] = {
      {2, 2, 4, 10}, {3, 2, 4, 13}, {4, 2, 4, 16}, {5, 3, 8, 10}, {6, 3, 8, 16}, {7, 6, 4, 16},
  };
  for (const Coding& c : kCodings) {
    // Both subtractions may wrap. The check below compares the length with its base first, and an
    // offset of 0 becomes a huge y that fits no row.
    const std::uint32_t x = op.copy_length - c.length_base;
    const std::uint32_t y = op.copy_offset - 1;
    if (op.copy_length < c.length_base || x >= (1u << c.length_bits) || y >= (1u << c.offset_bits)) {
      continue;
    }
    out.Write(c.t, 3);
    out.Write(x, c.length_bits);
    out.Write(y, c.offset_bits);
    return;
  }
  std::abort();  // a copy the format cannot hold
}

void Append(base::Bytes& out, const base::Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

base::Bytes CodedLiterals(const Block& block) {
  std::vector<std::uint8_t> alphabet = block.alphabet;
  std::vector<std::uint8_t> short_values = block.short_values;
  if (alphabet.empty()) {
    std::array<std::size_t, 256> count{};
    for (const Op& op : block.ops) {
      for (std::uint8_t b : op.literal) ++count[b];
    }
    std::array<std::uint8_t, 256> by_count;
    std::iota(by_count.begin(), by_count.end(), 0);
    // Stable, so values of equal count stay in ascending order and the lowest unused ones fill up
    // the 96.
    std::stable_sort(by_count.begin(), by_count.end(),
                     [&](std::uint8_t a, std::uint8_t b) { return count[a] > count[b]; });
    alphabet.assign(by_count.begin(), by_count.begin() + 96);
    short_values.assign(by_count.begin(), by_count.begin() + 32);
  }
  // The mask and symbol bytes carry the alphabet only as a set, so split positions and table
  // indices must follow ascending value.
  std::sort(alphabet.begin(), alphabet.end());

  base::Bytes out(4, 0);
  std::uint32_t mask = 0;
  for (std::uint32_t k = 0; k < 32; ++k) {
    std::uint8_t symbols = 0;
    for (std::uint8_t v : alphabet) {
      // Value 0x41 belongs to group 8 at position 1, which gives symbol bit 0x40 here and mask bit
      // 0x00800000 below.
      if (v / 8 == k) symbols |= static_cast<std::uint8_t>(0x80 >> (v % 8));
    }
    if (symbols == 0) continue;
    mask |= 0x80000000u >> k;
    out.push_back(symbols);
  }
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(mask >> (24 - 8 * i));
  base::Bytes split(12, 0);
  auto is_short = [&](std::uint8_t v) {
    return std::find(short_values.begin(), short_values.end(), v) != short_values.end();
  };
  // The bound of 96 keeps a deliberately oversized alphabet from writing past the 12 split bytes.
  for (std::size_t i = 0; i < alphabet.size() && i < 96; ++i) {
    if (is_short(alphabet[i])) split[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
  }
  Append(out, split);

  // Codes 0 to 31 are the short values. Codes 32 to 47 with 2 more bits reach 64 long values, and
  // 48 to 63 with 4 more bits hold any byte: 0xE5 outside the alphabet becomes 62, then 5.
  std::vector<std::uint8_t> short_table, long_table;
  for (std::uint8_t v : alphabet) (is_short(v) ? short_table : long_table).push_back(v);
  BitWriter literals;
  for (const Op& op : block.ops) {
    for (std::uint8_t b : op.literal) {
      if (auto s = std::find(short_table.begin(), short_table.end(), b); s != short_table.end()) {
        literals.Write(static_cast<std::uint32_t>(s - short_table.begin()), 6);
      } else if (auto l = std::find(long_table.begin(), long_table.end(), b); l != long_table.end()) {
        const auto i = static_cast<std::uint32_t>(l - long_table.begin());
        literals.Write(32 + i / 4, 6);
        literals.Write(i % 4, 2);
      } else {
        literals.Write(48 + b / 16u, 6);
        literals.Write(b % 16u, 4);
      }
    }
  }
  Append(out, literals.Finish());
  return out;
}

}  // namespace

Op Literal(std::string_view bytes) { return Op{base::ToBytes(bytes)}; }
Op Literal(base::Bytes bytes) { return Op{std::move(bytes)}; }
Op Copy(std::uint32_t length, std::uint32_t offset) { return Op{{}, length, offset}; }

Block Raw(std::vector<Op> ops) { return Block{std::move(ops), false, {}, {}}; }
Block Coded(std::vector<Op> ops, std::vector<std::uint8_t> alphabet, std::vector<std::uint8_t> short_values) {
  return Block{std::move(ops), true, std::move(alphabet), std::move(short_values)};
}

base::Bytes EncodeLength(std::uint64_t length, int count_bytes) {
  base::Bytes out{static_cast<std::uint8_t>(count_bytes)};
  for (int i = 0; i < count_bytes; ++i) out.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
  return out;
}

// The count has two bytes, so a block may hold at most 65535 commands.
base::Bytes EncodeBlock(const Block& block) {
  const std::size_t count = block.ops.size();
  base::Bytes out{static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(count >> 8)};
  BitWriter commands;
  for (const Op& op : block.ops) WriteCommand(commands, op);
  Append(out, commands.Finish());
  if (block.coded) {
    Append(out, CodedLiterals(block));
    return out;
  }
  // A zero mask names no symbol group and marks the literals that follow as raw.
  out.insert(out.end(), 4, 0);
  for (const Op& op : block.ops) Append(out, op.literal);
  return out;
}

base::Bytes Encode(std::uint64_t length, const std::vector<Block>& blocks) {
  // A length of 0 takes no length bytes and 70000 takes three. The limit of 8 keeps the shift
  // below 64 bits.
  int count_bytes = 0;
  while (count_bytes < 8 && (length >> (8 * count_bytes)) != 0) ++count_bytes;
  base::Bytes out = EncodeLength(length, count_bytes);
  for (const Block& b : blocks) Append(out, EncodeBlock(b));
  return out;
}

base::Bytes Expected(const std::vector<Block>& blocks) {
  base::Bytes out;
  for (const Block& b : blocks) {
    for (const Op& op : b.ops) {
      Append(out, op.literal);
      // The position is taken anew from the growing output, so a copy may overlap itself: "ab"
      // with Copy(4, 2) becomes "ababab". The offset must not exceed the output so far.
      for (std::uint32_t i = 0; i < op.copy_length; ++i) out.push_back(out[out.size() - op.copy_offset]);
    }
  }
  return out;
}

}  // namespace rpc::observability::util::pletzo::testing
