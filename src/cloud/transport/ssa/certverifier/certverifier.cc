/*
 * Builds verifier callbacks that leave the judgement of a peer's chain to the agent. Each factory
 * captures its settings and the handshake's stream; when called with the raw certificates, the
 * callback fills one request for its side and passes it to Validate. Validate sends it, reads one
 * response and turns that into an empty Error or a reason to refuse.
 */
#include "cloud/transport/ssa/certverifier/certverifier.h"

#include "base/format.h"
#include "base/log/log.h"

namespace cloud::transport::ssa::certverifier {
namespace {

namespace pb = ::ssa::proto::v2;

// The exchange both sides share; `side` is "client" or "server".
base::Error Validate(stream::SSAStream& stream, const pb::SessionReq& req, std::string_view side) {
  base::log::V(1).Infof("Sending request to SSAv2 for %s peer cert chain validation.", side);
  if (base::Error err = stream.Send(req)) {
    base::log::Infof("Failed to send request to SSAv2 for %s peer cert chain validation.", side);
    return err;
  }
  // One response is read for each request, and nothing in this exchange matches them by an id, so
  // no other exchange may be under way on the stream.
  auto resp = stream.Recv();
  if (!resp) {
    base::log::Infof("Failed to receive %s peer cert chain validation response from SSAv2.", side);
    return resp.error();
  }
  // Looked at before the verdict, so a SUCCESS that comes with a non-zero status is still refused.
  if (resp->status().code() != 0) {
    return base::Errorf("failed to offload %s cert verification to SSA: %d, %v", side, resp->status().code(),
                        resp->status().details());
  }
  // If the response holds no validation answer, this reads a default message, whose result is not
  // SUCCESS, so the connection is refused.
  const pb::ValidatePeerCertificateChainResp& answer = resp->validate_peer_certificate_chain_resp();
  if (answer.validation_result() != pb::ValidatePeerCertificateChainResp::SUCCESS) {
    return base::Errorf("%s cert verification failed: %v", side, answer.validation_details());
  }
  return base::Error();
}

}  // namespace

PeerVerifier VerifyClientCertificateChain(VerificationMode mode, std::shared_ptr<stream::SSAStream> stream) {
  // The closure shares ownership of the stream, which therefore lives at least as long as the
  // verifier.
  return [mode, stream = std::move(stream)](const std::vector<base::Bytes>& raw_certs) {
    pb::SessionReq req;
    auto* validate = req.mutable_validate_peer_certificate_chain_req();
    validate->set_mode(mode);
    auto* peer = validate->mutable_client_peer();
    for (const base::Bytes& der : raw_certs) peer->add_certificate_chain(std::string(base::AsString(der)));
    return Validate(*stream, req, "client");
  };
}

PeerVerifier VerifyServerCertificateChain(std::string server_name, VerificationMode mode,
                                          std::shared_ptr<stream::SSAStream> stream, std::string policy) {
  return [server_name = std::move(server_name), mode, stream = std::move(stream),
          policy = std::move(policy)](const std::vector<base::Bytes>& raw_certs) {
    pb::SessionReq req;
    auto* validate = req.mutable_validate_peer_certificate_chain_req();
    validate->set_mode(mode);
    auto* peer = validate->mutable_server_peer();
    // Added in the order received, leaf first, and unparsed: malformed DER is the agent's to
    // judge.
    for (const base::Bytes& der : raw_certs) peer->add_certificate_chain(std::string(base::AsString(der)));
    peer->set_server_hostname(server_name);
    peer->set_serialized_unrestricted_client_policy(policy);
    return Validate(*stream, req, "server");
  };
}

}  // namespace cloud::transport::ssa::certverifier
