/*
 * Makes random version-4 UUIDs and converts UUIDs to and from text. NewRandom decides on each call
 * whether to read 16 bytes straight from the random source or to cut them from a process-wide
 * pool; both ways end in WithVersionAndVariant. The pool's switch is an atomic, while its buffer
 * and position are guarded by a mutex. Parse brings the 45- and 38-character forms down to the
 * 36-character one and decodes that by fixed positions, and the 32-digit form has a loop of its
 * own. Errors travel as results until Must turns one into a panic.
 */
#include "cloud/transport/uuid/uuid.h"

#include <atomic>
#include <mutex>

#include "base/eof.h"
#include "base/format.h"
#include "base/io.h"
#include "base/panic.h"
#include "crypto/random.h"

namespace cloud::transport::uuid {
namespace {

// The system's cryptographic random source as a reader. OpenSSL's generator is safe from any
// thread.
class CryptoRandomReader final : public base::Reader {
 public:
  // Fills the whole buffer or fails, never in part, so ReadFull needs a single read from this
  // source.
  base::Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
    if (buf.empty()) return 0;
    auto bytes = crypto::RandomBytes(buf.size());
    if (!bytes) return base::Fail(bytes.error());
    std::copy(bytes->begin(), bytes->end(), buf.begin());
    return buf.size();
  }
};

base::Reader& RandomSource() {
  // Never deleted, so it can still be used by code that runs during static destruction.
  static auto* source = new CryptoRandomReader();
  return *source;
}

// Fills `buf` from `reader`; the end of the data before the first byte is kErrEOF, after it
// kErrUnexpectedEOF. A reader that keeps returning nothing fails with kErrNoProgress.
base::Error ReadFull(base::Reader& reader, std::span<std::uint8_t> buf) {
  std::size_t done = 0;
  int empty_reads = 0;
  while (done < buf.size()) {
    auto n = reader.Read(buf.subspan(done));
    if (!n) {
      if (base::Is(n.error(), base::kErrEOF)) {
        return done == 0 ? base::Error(base::kErrEOF) : base::Error(base::kErrUnexpectedEOF);
      }
      // Any other error comes back as it is, and bytes already read are given up.
      return n.error();
    }
    if (*n == 0) {
      // Counts empty reads in a row: any progress sets the count back to 0, so a slow reader is
      // not cut off.
      if (++empty_reads == 100) return base::kErrNoProgress;
      continue;
    }
    empty_reads = 0;
    done += *n;
  }
  return {};
}

// Overwrites six bits and leaves 122 random ones. For example, 0xa7 in byte 6 becomes 0x47, and
// 0xd5 in byte 8 becomes 0x95.
UUID WithVersionAndVariant(UUID::Bytes b) {
  b[6] = (b[6] & 0x0f) | 0x40;  // version 4
  b[8] = (b[8] & 0x3f) | 0x80;  // the RFC 4122 variant
  return UUID(b);
}

// `mu` guards `bytes` and `pos`; `on` is read without it. `pos` is a multiple of 16 up to 256, and
// the bytes from `pos` on have not been handed out.
struct Pool {
  std::atomic<bool> on{false};
  std::mutex mu;
  std::array<std::uint8_t, 256> bytes{};
  std::size_t pos = 256;  // used up: the next draw refills
};

Pool& ThePool() {
  static auto* pool = new Pool();
  return *pool;
}

base::Result<UUID> NewRandomFromPool(Pool& pool) {
  UUID::Bytes b;
  {
    // Held over the refill too, so no two callers can get the same 16 bytes.
    std::lock_guard<std::mutex> l(pool.mu);
    // Equality is enough: 256 is 16 draws of 16 bytes, so `pos` lands exactly on the end.
    if (pool.pos == pool.bytes.size()) {
      // On failure `pos` stays at the end, so a half-filled buffer is never handed out and the
      // next draw tries the refill again.
      if (base::Error err = ReadFull(RandomSource(), pool.bytes)) return base::Fail(err);
      pool.pos = 0;
    }
    std::copy_n(pool.bytes.begin() + pool.pos, b.size(), b.begin());
    pool.pos += b.size();
  }
  return WithVersionAndVariant(b);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte written as the two hexadecimal digits at `text[at]`, or -1.
int HexPair(std::string_view text, std::size_t at) {
  int hi = HexValue(text[at]);
  int lo = HexValue(text[at + 1]);
  return hi < 0 || lo < 0 ? -1 : hi << 4 | lo;
}

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
    if (x != y) return false;
  }
  return true;
}

base::Error InvalidFormat() { return base::Error("invalid UUID format"); }

// Where the 16 digit pairs of the 36-character form start.
constexpr std::array<std::size_t, 16> kPairStarts = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};

}  // namespace

std::string UUID::String() const {
  // 32 digits, cut below at 8, 12, 16 and 20; the four dashes bring the length to 36.
  std::string hex = base::HexEncode(bytes_);
  std::string out;
  out.reserve(36);
  out.append(hex, 0, 8).append(1, '-');
  out.append(hex, 8, 4).append(1, '-');
  out.append(hex, 12, 4).append(1, '-');
  out.append(hex, 16, 4).append(1, '-');
  out.append(hex, 20, 12);
  return out;
}

base::Result<UUID> NewRandomFromReader(base::Reader& reader) {
  UUID::Bytes b;
  if (base::Error err = ReadFull(reader, b)) return base::Fail(err);
  return WithVersionAndVariant(b);
}

base::Result<UUID> NewRandom() {
  Pool& pool = ThePool();
  if (pool.on.load(std::memory_order_acquire)) return NewRandomFromPool(pool);
  return NewRandomFromReader(RandomSource());
}

UUID New() { return Must(NewRandom()); }

UUID Must(base::Result<UUID> result) {
  if (!result) base::Panic(result.error().message());
  return *result;
}

// Only the switch changes. Bytes left in the pool stay there when it is turned off and are used
// first when it is turned on again.
void EnableRandPool() { ThePool().on.store(true, std::memory_order_release); }
void DisableRandPool() { ThePool().on.store(false, std::memory_order_release); }

base::Result<UUID> Parse(std::string_view text) {
  switch (text.size()) {
    case 36:
      break;
    case 45:
      if (!EqualFoldAscii(text.substr(0, 9), "urn:uuid:")) {
        return base::Fail(base::Error(base::Sprintf("invalid urn prefix: %q", text.substr(0, 9))));
      }
      text.remove_prefix(9);
      break;
    case 38:
      // The outer two characters are dropped without a look at what they are.
      text = text.substr(1, 36);
      break;
    case 32: {
      UUID::Bytes b;
      for (std::size_t i = 0; i < b.size(); ++i) {
        int v = HexPair(text, 2 * i);
        if (v < 0) return base::Fail(InvalidFormat());
        b[i] = static_cast<std::uint8_t>(v);
      }
      return UUID(b);
    }
    default: {
      auto detail = std::make_shared<InvalidLengthError>();
      detail->len = text.size();
      return base::Fail(base::Error::WithDetail(base::Sprintf("invalid UUID length: %d", text.size()), detail));
    }
  }
  // Each way to this point leaves exactly 36 characters, so the fixed indexes here and in
  // kPairStarts are in range. A dash in a digit's place fails later, in HexValue.
  if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') return base::Fail(InvalidFormat());
  UUID::Bytes b;
  for (std::size_t i = 0; i < b.size(); ++i) {
    int v = HexPair(text, kPairStarts[i]);
    if (v < 0) return base::Fail(InvalidFormat());
    b[i] = static_cast<std::uint8_t>(v);
  }
  return UUID(b);
}

}  // namespace cloud::transport::uuid
