// The checks of the second-generation agent's TLS configurations that need nothing but the
// answer itself: the certificate chain (PEM texts, leaf first), the version range and the server's
// cipher suites. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/result.h"
#include "cloud/transport/ssa/proto/v2/ssa.pb.h"
#include "crypto/x509.h"

namespace cloud::transport::ssa::tlsconfigstore {

// TLS protocol version numbers.
inline constexpr int kVersionTLS10 = 0x0301;
inline constexpr int kVersionTLS11 = 0x0302;
inline constexpr int kVersionTLS12 = 0x0303;
inline constexpr int kVersionTLS13 = 0x0304;

// The TLS version an agent version stands for: 1 to 4 give 0x0301 to 0x0304; anything else none.
std::optional<int> TLSVersionOf(::ssa::proto::v2::TLSVersion version);
// The TLS identifier of an agent cipher suite (1 to 6), or the marker 0xffff for any other.
inline constexpr std::uint16_t kUnsupportedCipherSuite = 0xffff;
std::uint16_t GetTLSCipherSuite(::ssa::proto::v2::Ciphersuite suite);

// What an answer says, checked.
struct AnswerSettings {
  std::vector<crypto::Certificate> chain;  // leaf first
  int min_version = 0;
  int max_version = 0;
  std::vector<std::uint16_t> cipher_suites;  // server answers: the known suites, in order
};

// A chain entry without PEM gives "certificate in CertificateChain obtained from SSAv2 is
// empty", a certificate that does not parse its parse error; a version outside 1 to 4 "SSAv2
// provided invalid MinTlsVersion: %v" (or MaxTlsVersion) with the version's name, a maximum below
// the minimum "SSAv2 provided minVersion > maxVersion". An empty chain is allowed.
base::Result<AnswerSettings> ReadClientAnswer(const ::ssa::proto::v2::ClientTlsConfiguration& answer);
// The same; an empty chain gives "SSAv2 server TLS configuration has an empty certificate chain".
base::Result<AnswerSettings> ReadServerAnswer(const ::ssa::proto::v2::ServerTlsConfiguration& answer);

}  // namespace cloud::transport::ssa::tlsconfigstore
