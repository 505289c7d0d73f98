/*
 * Provides helpers for a message on the wire: a preamble of two lengths and their seeded hash, an
 * Adler-32 checksum, the mapping between security levels and header fields, and the split of a
 * payload into header and body. The functions keep no state between calls; setMsgSecurity also
 * consults a process-wide policy. Bad input to the parser comes back as an error, while a header
 * of an unknown message type is fatal.
 */
#include "rpc/frame.h"

#include <zlib.h>

#include <array>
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

}  // namespace

// Hashes the same eight little-endian bytes that WritePreamble puts first, so the result does not
// depend on the host's byte order. Both ends must agree on the seed and on the order of h and b.
std::uint32_t PreambleCheck(std::uint32_t h, std::uint32_t b) {
  std::array<std::uint8_t, 8> lengths;
  StoreLE32(lengths.data(), h);
  StoreLE32(lengths.data() + 4, b);
  namespace hash = observability::util::hash;
  return hash::HashTo32(hash::Hash32BytesWithSeed(lengths, kPreambleSeed));
}

// `out` must hold at least 12 bytes: h at offset 0, b at 4 and the check at 8.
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
  // This call with Z_NULL yields Adler-32's starting value, 1, which is also the result for empty
  // data.
  uLong sum = adler32(0, Z_NULL, 0);
  // zlib takes at most a uInt per call.
  constexpr std::size_t kStep = std::numeric_limits<uInt>::max();
  for (std::size_t at = 0; at < data.size(); at += kStep) {
    const std::size_t n = std::min(kStep, data.size() - at);
    sum = adler32(sum, data.data() + at, static_cast<uInt>(n));
  }
  return static_cast<std::uint32_t>(sum);
}

// Returns 0 when there is nothing to request because the flags match the level. Level 2 with
// integrity alone gives REQUESTED_INTEGRITY_ONLY, and level 1 with neither flag gives
// REQUESTED_NONE.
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
  // A request refines the wire level but cannot raise it: 3 over an integrity-only wire sets
  // signed_ and leaves encrypted false, 2 sets signed_ alone, and 1 sets neither.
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

// Reads a varint header length, low seven bits first, then splits the rest: 0x96 0x01 is 22 + (1
// << 7) = 150, so 150 header bytes follow and what remains is the second part. Both parts are
// views into `plaintext`, which must outlive them.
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
  // A value with the 64th bit set turns negative here and is refused below.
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
