// Peer-certificate checks of TLS connections whose peer the second-generation secure session
// agent judges: the peer's chain, as received, goes to the agent over the handshake's stream, and
// the connection is accepted only when the agent answers SUCCESS. No local check depends on the
// verification mode, which is passed to the agent untouched.
//
// A verifier serves the one handshake whose stream it holds; it is called on that handshake's
// thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "cloud/transport/ssa/proto/v2/ssa.pb.h"
#include "cloud/transport/ssa/stream/stream.h"

namespace cloud::transport::ssa::certverifier {

using VerificationMode = ::ssa::proto::v2::ValidatePeerCertificateChainReq::VerificationMode;

// Given the peer's certificates as received (DER, leaf first): none to accept, or why not.
using PeerVerifier = std::function<base::Error(const std::vector<base::Bytes>& raw_certs)>;

// For a TLS server: each call sends a SessionReq holding only a validation request with `mode`
// and the client's chain. A non-zero status gives "failed to offload client cert verification
// to SSA: %d, %v"; a result other than SUCCESS, an absent answer included, "client cert
// verification failed: %v" with the agent's details. Send and receive errors come back as
// they are.
PeerVerifier VerifyClientCertificateChain(VerificationMode mode, std::shared_ptr<stream::SSAStream> stream);

// For a TLS client: the same with the server's chain, `server_name` as the name connected to and
// `policy` as the serialized unrestricted client policy; the texts say "server" instead.
PeerVerifier VerifyServerCertificateChain(std::string server_name, VerificationMode mode,
                                          std::shared_ptr<stream::SSAStream> stream, std::string policy);

}  // namespace cloud::transport::ssa::certverifier
