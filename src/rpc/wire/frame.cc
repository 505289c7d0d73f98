#include "rpc/wire/frame.h"

#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <array>
#include <cstdint>
#include <limits>

#include "base/format.h"
#include "base/log/log.h"
#include "rpc/observability/policy/rpcdefaults/rpcdefaults.h"
#include "rpc/observability/util/hash/hash.h"
#include "rpc/proto/rpc.pb.h"

namespace rpc {
namespace {

constexpr std::uint32_t kPreambleSeed = 314159265;
constexpr int kMaxVarintLen = 10;

// zlib's Adler-32 of `data`, continuing from `sum`.
std::uint32_t zlibAdler32(std::uint32_t sum, base::ByteView data) {
  // zlib takes at most a uInt per call.
  constexpr std::size_t kStep = std::numeric_limits<uInt>::max();
  for (std::size_t at = 0; at < data.size(); at += kStep) {
    const std::size_t n = std::min(kStep, data.size() - at);
    sum = static_cast<std::uint32_t>(adler32(sum, data.data() + at, static_cast<uInt>(n)));
  }
  return sum;
}

#if defined(__x86_64__)
// Adler-32 with AVX2, 32 bytes a step; the bytes that do not fill a step go to zlib. Over a run
// of n bytes x_0..x_{n-1} the sums grow as a += sum(x_i) and b += n*a + sum((n-i)*x_i); a step's
// share of the second sum is 32 times the byte sum of the steps before it plus its own bytes
// weighted 32 down to 1. A run of at most 5536 bytes (173 steps) keeps every lane within 32 bits
// and the 64-bit totals exact before they are reduced modulo 65521.
__attribute__((target("avx2"))) std::uint32_t avx2Adler32(base::ByteView data) {
  constexpr std::uint64_t kMod = 65521;
  constexpr std::size_t kRun = 5536;
  std::uint64_t a = 1, b = 0;
  const std::uint8_t* p = data.data();
  std::size_t left = data.size();
  const __m256i weights = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15,
                                           14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
  const __m256i ones = _mm256_set1_epi16(1);
  const __m256i zero = _mm256_setzero_si256();
  while (left >= 32) {
    const std::size_t n = std::min(left, kRun) & ~std::size_t{31};
    __m256i sums = zero;      // the byte sums, in four 64-bit lanes
    __m256i prefixes = zero;  // the byte sums of the steps before each step, added up
    __m256i weighted = zero;  // the weighted bytes, in eight 32-bit lanes
    for (std::size_t i = 0; i < n; i += 32) {
      const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
      prefixes = _mm256_add_epi64(prefixes, sums);
      sums = _mm256_add_epi64(sums, _mm256_sad_epu8(x, zero));
      weighted = _mm256_add_epi32(weighted, _mm256_madd_epi16(_mm256_maddubs_epi16(x, weights), ones));
    }
    alignas(32) std::uint64_t s[4], q[4];
    alignas(32) std::uint32_t w[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(s), sums);
    _mm256_store_si256(reinterpret_cast<__m256i*>(q), prefixes);
    _mm256_store_si256(reinterpret_cast<__m256i*>(w), weighted);
    const std::uint64_t byteSum = s[0] + s[1] + s[2] + s[3];
    const std::uint64_t prefixSum = q[0] + q[1] + q[2] + q[3];
    std::uint64_t weightSum = 0;
    for (std::uint32_t lane : w) weightSum += lane;
    b = (b + n * a + 32 * prefixSum + weightSum) % kMod;
    a = (a + byteSum) % kMod;
    p += n;
    left -= n;
  }
  return zlibAdler32(static_cast<std::uint32_t>((b << 16) | a), base::ByteView(p, left));
}

bool haveAvx2() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
}
#endif

}  // namespace

std::uint32_t PreambleCheck(std::uint32_t h, std::uint32_t b) {
  std::array<std::uint8_t, 8> lengths;
  StoreLE32(lengths.data(), h);
  StoreLE32(lengths.data() + 4, b);
  namespace hash = observability::util::hash;
  return hash::HashTo32(hash::Hash32BytesWithSeed(lengths, kPreambleSeed));
}

void WritePreamble(std::span<std::uint8_t> out, std::uint32_t h, std::uint32_t b) {
  StoreLE32(out.data(), h);
  StoreLE32(out.data() + 4, b);
  StoreLE32(out.data() + 8, PreambleCheck(h, b));
}

base::Error FrameOverflowError(std::int64_t h, std::int64_t b) {
  return base::Errorf("rpc: %d-byte message overflows maximum message length of %d",
                      static_cast<std::int64_t>(kPreambleLen) + h + b, kMaxMessageLen);
}

std::uint32_t Adler32(base::ByteView data) {
#if defined(__x86_64__)
  // A frame's checksum covers its whole body, so a long one is summed with vector steps.
  if (data.size() >= 256 && haveAvx2()) return avx2Adler32(data);
#endif
  return zlibAdler32(static_cast<std::uint32_t>(adler32(0, Z_NULL, 0)), data);
}

std::int32_t getRequestedProtectionType(SecurityLevel level, bool privacy, bool integrity) {
  const auto l = static_cast<std::int32_t>(level);
  if (l >= 2 && privacy) return 0;
  if (l == 1 && integrity) return 0;
  if (l <= 0 && !integrity && !privacy) return 0;
  if ((privacy && l < 2) || (integrity && l <= 0)) {
    base::log::Errorf("security level should never be lower than requested security level");
    return 0;
  }
  if (privacy) return RPC_SecurityHeader::REQUESTED_INTEGRITY_AND_PRIVACY;
  if (integrity) return RPC_SecurityHeader::REQUESTED_INTEGRITY_ONLY;
  return RPC_SecurityHeader::REQUESTED_NONE;
}

void setMsgSecurity(message& m, const RPC_SecurityHeader& sec) {
  const bool privacy = sec.has_protection_type() && sec.protection_type() >= 1;
  m.wireSecurityLevel = privacy ? SecurityLevel::kPrivacy : SecurityLevel::kIntegrity;
  const std::int32_t requested = sec.requested_protection_type();
  if (observability::policy::rpcdefaults::PeerUseRequestedSecurityLevel() && requested != 0) {
    m.signed_ = requested > 1;
    m.encrypted = requested >= 3 && m.wireSecurityLevel == SecurityLevel::kPrivacy;
    return;
  }
  m.signed_ = true;
  m.encrypted = sec.has_protection_type() && sec.protection_type() > 0;
}

std::string requestTypeName(std::int32_t type) {
  if (!RPC_Request::Type_IsValid(type)) return std::to_string(type);
  return RPC_Request::Type_Name(static_cast<RPC_Request::Type>(type));
}

std::string msgHdr::String() const { return base::Sprintf("{%s %d}", requestTypeName(typ), id); }

msgHdr msgHdrOf(const google::protobuf::Message& header) {
  if (const auto* req = dynamic_cast<const RPC_Request*>(&header)) return {req->type(), req->id()};
  if (const auto* resp = dynamic_cast<const RPC_Response*>(&header)) return {resp->type(), resp->id()};
  base::log::Fatalf("invalid header message type");
}

base::Result<IntegrityPrivacyParts> ParseMessageIntegrityPrivacy(base::ByteView plaintext) {
  std::uint64_t v = 0;
  std::size_t used = 0;
  for (;; ++used) {
    if (used == plaintext.size() || used == kMaxVarintLen) {
      return std::unexpected(base::Error("could not parse varint header size in encrypted payload"));
    }
    const std::uint8_t byte = plaintext[used];
    // The tenth byte holds the 64th bit only; more would overflow.
    if (used == kMaxVarintLen - 1 && byte > 1) {
      return std::unexpected(base::Error("could not parse varint header size in encrypted payload"));
    }
    v |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * used);
    if ((byte & 0x80) == 0) break;
  }
  ++used;
  const auto length = static_cast<std::int64_t>(v);
  const auto remaining = static_cast<std::int64_t>(plaintext.size() - used);
  if (length < 0 || length > remaining) {
    return std::unexpected(
        base::Errorf("%d-byte encrypted header larger than %d-byte remaining data", length, remaining));
  }
  const base::ByteView rest = plaintext.subspan(used);
  return IntegrityPrivacyParts{rest.first(static_cast<std::size_t>(length)),
                               rest.subspan(static_cast<std::size_t>(length))};
}

}  // namespace rpc
