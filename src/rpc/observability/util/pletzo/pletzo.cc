#include "rpc/observability/util/pletzo/pletzo.h"

#include <array>
#include <cstring>
#include <vector>

#include "base/format.h"

namespace rpc::observability::util::pletzo {
namespace {

std::uint64_t LoadLE64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Hands out bits from the most significant end of little-endian 64-bit words, refilling a whole
// word only when more bits are asked for than remain. A refill that finds fewer than 8 bytes
// marks the reader as run out and yields 0 from then on.
class BitReader {
 public:
  // False when fewer than 8 bytes are there for the first word.
  bool Start(base::ByteView in) {
    next_ = in.data();
    end_ = in.data() + in.size();
    return Refill();
  }

  // 1 to 16 bits, most significant first.
  std::uint32_t Read(int n) {
    if (n <= avail_) return Take(n);
    const int high_bits = avail_;
    const std::uint32_t high = high_bits == 0 ? 0 : Take(high_bits);
    if (!Refill()) {
      run_out_ = true;
      return 0;
    }
    const int low_bits = n - high_bits;
    return (high << low_bits) | Take(low_bits);
  }

  bool run_out() const { return run_out_; }
  // The bytes the stream occupies: 8 times the words read.
  std::size_t length() const { return 8 * words_; }

 private:
  std::uint32_t Take(int n) {
    const auto v = static_cast<std::uint32_t>(word_ >> (64 - n));
    word_ <<= n;
    avail_ -= n;
    return v;
  }
  bool Refill() {
    if (run_out_ || end_ - next_ < 8) {
      run_out_ = true;
      avail_ = 0;
      return false;
    }
    word_ = LoadLE64(next_);
    next_ += 8;
    avail_ = 64;
    ++words_;
    return true;
  }

  const std::uint8_t* next_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  std::uint64_t word_ = 0;
  int avail_ = 0;  // bits of word_ not yet handed out, at its top
  std::size_t words_ = 0;
  bool run_out_ = false;
};

struct CopyCoding {
  int length_bits;
  std::uint32_t length_base;
  int offset_bits;
};
// By the 3-bit tag t = 2 to 7.
constexpr std::array<CopyCoding, 6> kCopyCodings = {{
    {2, 4, 10}, {2, 4, 13}, {2, 4, 16}, {3, 8, 10}, {3, 8, 16}, {6, 4, 16},
}};

Command ReadCommand(BitReader& in) {
  const std::uint32_t t = in.Read(3);
  if (t <= 1) {
    const std::uint32_t k = 32 * t + in.Read(5);
    if (k <= 52) return Command::Literal(k + 1);
    return Command::Literal(in.Read(static_cast<int>(k) - 47) + 1);
  }
  const CopyCoding& c = kCopyCodings[t - 2];
  const std::uint32_t x = in.Read(c.length_bits);
  const std::uint32_t y = in.Read(c.offset_bits);
  return Command::Copy(x + c.length_base, y + 1);
}

// The block's coded-literal tables.
struct LiteralCode {
  std::array<std::uint8_t, 32> short_table;
  std::array<std::uint8_t, 64> long_table;
};

constexpr std::size_t kSplitBytes = 12;

// Reads the mask's symbol bytes and the 12-byte split at `p`; false on wrong counts.
bool ReadLiteralCode(std::uint32_t mask, const std::uint8_t* p, LiteralCode& code) {
  std::array<std::uint8_t, 96> alphabet;
  std::size_t values = 0;
  for (int k = 0; k < 32; ++k) {
    if ((mask & (0x80000000u >> k)) == 0) continue;
    const std::uint8_t symbols = *p++;
    for (int l = 0; l < 8; ++l) {
      if ((symbols & (0x80 >> l)) == 0) continue;
      if (values == alphabet.size()) return false;
      alphabet[values++] = static_cast<std::uint8_t>(8 * k + l);
    }
  }
  if (values != alphabet.size()) return false;
  std::size_t shorts = 0, longs = 0;
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    const bool is_short = (p[i / 8] & (0x80 >> (i % 8))) != 0;
    if (is_short) {
      if (shorts == code.short_table.size()) return false;
      code.short_table[shorts++] = alphabet[i];
    } else {
      if (longs == code.long_table.size()) return false;
      code.long_table[longs++] = alphabet[i];
    }
  }
  return shorts == code.short_table.size() && longs == code.long_table.size();
}

std::uint8_t ReadLiteral(BitReader& in, const LiteralCode& code) {
  const std::uint32_t g = in.Read(6);
  if (g < 32) return code.short_table[g];
  if (g < 48) return code.long_table[4 * (g - 32) + in.Read(2)];
  return static_cast<std::uint8_t>(16 * (g - 48) + in.Read(4));
}

// Decodes blocks into one output, keeping the position across blocks (copies may reach back
// into earlier blocks).
class BlockDecoder {
 public:
  explicit BlockDecoder(std::span<std::uint8_t> dst) : dst_(dst) {}

  std::size_t written() const { return pos_; }

  // Decodes the block at the start of `in`; returns its length, or 0 when it is malformed.
  std::size_t Block(base::ByteView in) {
    if (in.size() < 10) return 0;
    const std::size_t count = in[0] | (std::size_t{in[1]} << 8);
    BitReader command_in;
    if (!command_in.Start(in.subspan(2))) return 0;
    commands_.clear();
    for (std::size_t i = 0; i < count; ++i) {
      commands_.push_back(ReadCommand(command_in));
      if (command_in.run_out()) return 0;
    }
    std::size_t at = 2 + command_in.length();
    if (in.size() - at < 4) return 0;
    const std::uint32_t mask = (std::uint32_t{in[at]} << 24) | (std::uint32_t{in[at + 1]} << 16) |
                               (std::uint32_t{in[at + 2]} << 8) | in[at + 3];
    at += 4;
    if (mask == 0) return RawLiterals(in, at);
    return CodedLiterals(in, at, mask);
  }

 private:
  std::size_t RawLiterals(base::ByteView in, std::size_t at) {
    for (const Command c : commands_) {
      if (c.IsCopy()) {
        if (!Copy(c)) return 0;
        continue;
      }
      const std::size_t m = c.LiteralLength();
      if (m > dst_.size() - pos_ || m > in.size() - at) return 0;
      std::memcpy(dst_.data() + pos_, in.data() + at, m);
      pos_ += m;
      at += m;
    }
    return at;
  }

  std::size_t CodedLiterals(base::ByteView in, std::size_t at, std::uint32_t mask) {
    const std::size_t symbol_bytes = static_cast<std::size_t>(__builtin_popcount(mask));
    if (in.size() - at < symbol_bytes + kSplitBytes + 8) return 0;
    LiteralCode code;
    if (!ReadLiteralCode(mask, in.data() + at, code)) return 0;
    at += symbol_bytes + kSplitBytes;
    BitReader literal_in;
    literal_in.Start(in.subspan(at));
    for (const Command c : commands_) {
      if (c.IsCopy()) {
        if (!Copy(c)) return 0;
        continue;
      }
      const std::size_t m = c.LiteralLength();
      if (m > dst_.size() - pos_) return 0;
      for (std::size_t i = 0; i < m; ++i) dst_[pos_++] = ReadLiteral(literal_in, code);
    }
    if (literal_in.run_out()) return 0;
    return at + literal_in.length();
  }

  // Byte by byte from `offset` back, so a copy may repeat its own output.
  bool Copy(Command c) {
    const std::size_t m = c.CopyLength();
    const std::size_t d = c.CopyOffset();
    if (d > pos_ || m > dst_.size() - pos_) return false;
    std::uint8_t* out = dst_.data() + pos_;
    const std::uint8_t* from = out - d;
    if (d >= m) {
      std::memcpy(out, from, m);
    } else {
      for (std::size_t i = 0; i < m; ++i) out[i] = from[i];
    }
    pos_ += m;
    return true;
  }

  std::span<std::uint8_t> dst_;
  std::size_t pos_ = 0;
  std::vector<Command> commands_;
};

}  // namespace

base::Result<std::size_t> UncompressedLength(base::ByteView src) {
  if (src.empty() || src[0] > 4 || src.size() < std::size_t{src[0]} + 1) {
    return base::Fail(kErrCorruptInput);
  }
  std::uint64_t length = 0;
  for (int i = src[0]; i >= 1; --i) length = (length << 8) | src[i];
  if (length >= (std::uint64_t{1} << 31)) return base::Fail(kErrCorruptInput);
  return static_cast<std::size_t>(length);
}

DecompressResult Decompress(std::span<std::uint8_t> dst, base::ByteView src) {
  const base::Result<std::size_t> length = UncompressedLength(src);
  if (!length) return {0, length.error()};
  if (dst.size() < *length) {
    return {0, base::Errorf("pletzo: too little space to decompress: want %d have %d", *length,
                            dst.size())};
  }
  BlockDecoder blocks(dst);
  for (std::size_t at = std::size_t{src[0]} + 1; at < src.size();) {
    const std::size_t used = blocks.Block(src.subspan(at));
    if (used == 0) return {blocks.written(), kErrCorruptInput};
    at += used;
  }
  return {blocks.written(), {}};
}

}  // namespace rpc::observability::util::pletzo
