// The peer verifiers against the Python agent answering chain validation from its script.
#include "cloud/transport/ssa/certverifier/certverifier.h"

#include <gtest/gtest.h>

#include "cloud/transport/ssa/testing/log_capture.h"
#include "cloud/transport/ssa/testing/python_agent.h"

namespace cloud::transport::ssa::certverifier {
namespace {

namespace pb = ::ssa::proto::v2;
using testing::PythonAgent;

// Plain text and not real DER: the verifier forwards the bytes without parsing them, and the
// scripted agent does not need real certificates either.
const std::vector<base::Bytes> kChain = {base::ToBytes("leaf der"), base::ToBytes("intermediate der")};

// One scripted answer and the error it must lead to, worded for the server side; the client's
// wording is derived from it.
struct Verdict {
  nlohmann::json validation;  // the agent's script for validation requests
  std::string server_error;   // empty: accepted
};

// Goes through the answers an agent can give and shows that SUCCESS without a status is the one
// that lets the peer in.
TEST(CertVerifierTest, OnlyASuccessWithoutStatusAccepts) {
  const Verdict verdicts[] = {
      {{{"result", 1}}, ""},
      {{{"result", 2}, {"details", "expired"}}, "server cert verification failed: expired"},
      {{{"result", 0}, {"details", "undecided"}}, "server cert verification failed: undecided"},
      // A status beside SUCCESS still refuses.
      {{{"result", 1}, {"status", {5, "no such policy"}}}, "failed to offload server cert verification to SSA: 5, no such policy"},
      // No validation answer at all.
      {{{"omit", true}}, "server cert verification failed: "},
  };
  for (const Verdict& v : verdicts) {
    SCOPED_TRACE(v.validation.dump());
    // A new agent for each verdict, since the script is fixed when the agent starts.
    auto agent = PythonAgent::Start({{"validation", v.validation}});
    ASSERT_TRUE(agent) << agent.error().message();
    auto stream = (*agent)->OpenStream();
    ASSERT_TRUE(stream) << stream.error().message();
    auto server = VerifyServerCertificateChain("backend.example", pb::ValidatePeerCertificateChainReq::SPIFFE, *stream,
                                               "policy\x01bytes");
    // An accepted chain gives an Error with an empty message, so one comparison covers both
    // acceptance and refusal.
    EXPECT_EQ(server(kChain).message(), v.server_error);
    // The client side gives the same verdicts in its own words.
    auto client = VerifyClientCertificateChain(pb::ValidatePeerCertificateChainReq::SPIFFE, *stream);
    std::string client_error = v.server_error;
    // Swaps the first "server" (6 letters) for "client": "server cert verification failed:
    // expired" becomes "client cert verification failed: expired". The empty text of an accepted
    // chain has no match and stays empty.
    if (auto at = client_error.find("server"); at != std::string::npos) client_error.replace(at, 6, "client");
    // The second exchange on the same stream: a verdict, even a refusal, does not end the stream.
    EXPECT_EQ(client(kChain).message(), client_error);
  }
}

// Looks at the requests as the agent received them, one from each side, to check what they carry
// and what they leave unset.
TEST(CertVerifierTest, RequestsCarryTheChainAndTheirContextOnly) {
  // With nothing scripted the agent accepts, as the two calls below rely on.
  auto agent = PythonAgent::Start(nlohmann::json::object());
  ASSERT_TRUE(agent) << agent.error().message();
  auto stream = (*agent)->OpenStream().value();
  // The "Sending request" lines are logged at verbosity 1, so the capture has to include that
  // level.
  testing::LogCapture log(1);
  // The policy has a zero byte in the middle. Its length of 3 is given explicitly, as the string
  // would otherwise end after "p", and the byte must reach the agent intact.
  ASSERT_FALSE(VerifyServerCertificateChain("10.0.0.5", pb::ValidatePeerCertificateChainReq::CONNECT_FROM_HALVANE, stream,
                                            std::string("p\0q", 3))(kChain));
  ASSERT_FALSE(VerifyClientCertificateChain(pb::ValidatePeerCertificateChainReq::INSECURE, stream)(kChain));
  EXPECT_TRUE(log.Has("Sending request to SSAv2 for server peer cert chain validation.", true));
  EXPECT_TRUE(log.Has("Sending request to SSAv2 for client peer cert chain validation.", true));

  auto requests = (*agent)->Requests();
  // Recorded in the order sent, so index 0 is the server check and index 1 the client check.
  ASSERT_EQ(requests.size(), 2u);
  for (const pb::SessionReq& req : requests) {
    // A validation request on an open stream carries no identity or authentication data.
    EXPECT_FALSE(req.has_local_identity());
    EXPECT_EQ(req.authentication_mechanisms_size(), 0);
    ASSERT_TRUE(req.has_validate_peer_certificate_chain_req());
  }
  const auto& server = requests[0].validate_peer_certificate_chain_req();
  EXPECT_EQ(server.mode(), pb::ValidatePeerCertificateChainReq::CONNECT_FROM_HALVANE);
  ASSERT_TRUE(server.has_server_peer());
  EXPECT_EQ(server.server_peer().certificate_chain_size(), 2);
  EXPECT_EQ(server.server_peer().certificate_chain(0), "leaf der");
  EXPECT_EQ(server.server_peer().certificate_chain(1), "intermediate der");
  // An address is passed on just like a host name, without being interpreted.
  EXPECT_EQ(server.server_peer().server_hostname(), "10.0.0.5");
  EXPECT_EQ(server.server_peer().serialized_unrestricted_client_policy(), std::string("p\0q", 3));
  // The verifier does not fill this field, so it reads as empty.
  EXPECT_EQ(server.server_peer().raw_target_name(), "");
  const auto& client = requests[1].validate_peer_certificate_chain_req();
  // Even INSECURE is sent to the agent as it is; it does not make the verifier skip the exchange.
  EXPECT_EQ(client.mode(), pb::ValidatePeerCertificateChainReq::INSECURE);
  ASSERT_TRUE(client.has_client_peer());
  EXPECT_EQ(client.client_peer().certificate_chain(1), "intermediate der");
}

TEST(CertVerifierTest, StreamFailuresAreReturnedAndLogged) {
  auto agent = PythonAgent::Start(nlohmann::json::object());
  ASSERT_TRUE(agent) << agent.error().message();
  auto stream = (*agent)->OpenStream().value();
  // Closing the sending side first means the verifier's request can no longer go out.
  ASSERT_FALSE(stream->CloseSend());
  testing::LogCapture log(0);
  // An empty policy and host name "h" are enough, because the call has to fail before any verdict.
  base::Error err = VerifyServerCertificateChain("h", pb::ValidatePeerCertificateChainReq::UNSPECIFIED, stream, "")(kChain);
  EXPECT_TRUE(err);
  // Which step notices the closed stream is left open: the send may fail at once, or the receive
  // after it. Either way the failure must be logged and returned.
  EXPECT_TRUE(log.Has("Failed to send request to SSAv2 for server peer cert chain validation.", false) ||
              log.Has("Failed to receive server peer cert chain validation response from SSAv2.", false));
}

}  // namespace
}  // namespace cloud::transport::ssa::certverifier
