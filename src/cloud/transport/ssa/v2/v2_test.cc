// Client handshakes of the second-generation credentials over TCP to openssl s_server, with the
// configuration (and the key that signs) held by the Python agent, and the fallback paths when
// the agent cannot be used. All on 127.0.0.1.
#include "cloud/transport/ssa/v2/v2.h"

#include <grpcpp/security/credentials.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "base/os/socket.h"
#include "cloud/testing/external_peers.h"
#include "cloud/testing/local_ca.h"
#include "cloud/testing/loopback_server.h"
#include "cloud/transport/ssa/retry/retry.h"
#include "cloud/transport/ssa/testing/log_capture.h"
#include "cloud/transport/ssa/testing/python_agent.h"
#include "testing/e2e/child.h"

namespace cloud::transport::ssa::v2 {
namespace {

namespace pb = ::ssa::proto::v2;
using testing::PythonAgent;

constexpr auto kMode = pb::ValidatePeerCertificateChainReq::CONNECT_TO_HALVANE;

using cloud::testing::ClosedPort;
using cloud::testing::ConnectLoopback;

// Retries without pauses, so that a test of an unreachable agent does not wait.
class NoPause final : public retry::Backoff {
 public:
  // A zero pause makes the retryer go straight to its next attempt.
  base::Duration Pause() override { return base::Duration::zero(); }
};

// The lambda builds a new retryer with its own NoPause on each call, so no backoff state carries
// over from one use to the next.
retry::ScopedRetryerConstructor NoPauses() {
  return retry::ScopedRetryerConstructor(
      [] { return std::make_unique<retry::SSARetryer>(std::make_unique<NoPause>()); });
}

// The s_server lines up to one containing `until`.
std::vector<std::string> Lines(cloud::testing::ExternalPeer& peer, const std::string& until) {
  // Lines are consumed from the peer, so a second call goes on where the first stopped. On a
  // failure the lines gathered so far are still returned.
  std::vector<std::string> lines;
  while (true) {
    // The 30 seconds bound the wait for one line, not for the whole search.
    auto line = peer.child->AwaitLine(std::chrono::seconds(30));
    if (!line) {
      // ADD_FAILURE and not an ASSERT, because gtest's ASSERT macros return without a value and
      // this function has one to return. The caller goes on and must expect a list without
      // `until`.
      ADD_FAILURE() << "s_server wrote no " << until << ": " << line.error().message();
      return lines;
    }
    lines.push_back(*line);
    if (line->find(until) != std::string::npos) return lines;
  }
}

bool AnyContains(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& l : lines) {
    if (l.find(text) != std::string::npos) return true;
  }
  return false;
}

// With -Verify, s_server insists on a client certificate. The private key goes to the agent's
// script alone and the credentials get only the agent's address, so a completed handshake means
// that the agent made the signature. One s_server serves both cases.
TEST(SSAv2ClientHandshakeTest, AgentHeldKeyCompletesMutualTLSWithSServer) {
  auto sserver = cloud::testing::StartEchoSServer({"-Verify", "1"});
  ASSERT_TRUE(sserver) << sserver.error().message();
  auto issued = cloud::testing::IssueTestCertificate("EC", "agent-held-v2");
  const struct {
    std::string override_name;  // empty: none
    std::string want_agent_name;
  } cases[] = {{"", "localhost"}, {"10.0.0.5:443", "10.0.0.5"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.override_name);
    // A new agent for each case, so that its recorded requests are those of this handshake alone
    // and can be read by index below.
    auto agent = PythonAgent::Start({{"client_chain", {issued.cert_pem}}, {"key_file", issued.key}});
    ASSERT_TRUE(agent) << agent.error().message();
    // No fallback is given, so a failure on the agent path comes back as the result and cannot be
    // hidden by another handshake.
    auto creds = NewClientCreds((*agent)->address(), nullptr, std::nullopt, kMode, nullptr, nullptr, "policy");
    if (!c.override_name.empty()) creds->OverrideServerName(c.override_name);
    testing::LogCapture log(1);
    const std::string authority = "localhost:" + std::to_string(sserver->port);
    auto result = creds->ClientHandshake(base::Background(), authority, netconn::NewSocketConn(ConnectLoopback(sserver->port)));
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_TRUE(log.Has("client-side handshake is done using SSAv2 to: localhost", false));
    EXPECT_TRUE(log.Has("Connected to SSAv2.", true));
    EXPECT_TRUE(log.Has("Got client TLS config from SSAv2.", true));

    // The result holds the auth info through a base type. A null cast means that some other kind
    // of info was returned, and the field checks below must not run then.
    const auto* info = dynamic_cast<const TLSAuthInfo*>(result->auth_info.get());
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->AuthType(), "tls");
    EXPECT_EQ(info->version, TLS1_3_VERSION);
    EXPECT_FALSE(info->peer_certificates.empty());

    // Application data flows over the returned connection, and s_server saw our certificate.
    const std::string probe = "v2 probe " + c.want_agent_name + "\n";
    // The newline matters: s_server's output is awaited line by line. The name in the probe tells
    // the two cases apart in the output of the shared server.
    netconn::IoResult w = result->conn->Write(base::AsBytes(probe));
    ASSERT_FALSE(w.err) << w.err.message();
    auto lines = Lines(*sserver, "v2 probe " + c.want_agent_name);
    // The client certificate is part of the handshake, so its subject is printed before the probe
    // and must be among the lines gathered up to it.
    EXPECT_TRUE(AnyContains(lines, "subject=CN = agent-held-v2"));
    EXPECT_FALSE(result->conn->Close());

    // The agent judged the server's chain under the name the agent was given.
    auto requests = (*agent)->Requests();
    // At least two, as later requests may follow, such as those for signing. The client judges the
    // server's chain before it signs with its own key, which puts validation straight after the
    // configuration.
    ASSERT_GE(requests.size(), 2u);
    EXPECT_TRUE(requests[0].has_get_tls_configuration_req());
    const auto& validation = requests[1].validate_peer_certificate_chain_req();
    EXPECT_EQ(validation.server_peer().server_hostname(), c.want_agent_name);
    EXPECT_EQ(validation.server_peer().serialized_unrestricted_client_policy(), "policy");
    // The name taken from the authority serves one handshake and is not stored: without an
    // override Info still reports an empty name, though the agent was told "localhost".
    EXPECT_EQ(creds->Info().ServerName, c.override_name.empty() ? "" : "10.0.0.5");
  }
}

// The cases fail at three successive stages: connecting to the agent, fetching the configuration,
// and the TLS handshake itself. Each runs with and without a fallback. The log line is expected
// either way; only who answers the caller differs.
TEST(SSAv2ClientHandshakeTest, FailuresOfTheAgentPathGoToTheFallbackOrAreReturned) {
  auto sserver = cloud::testing::StartEchoSServer({"-Verify", "1"});
  ASSERT_TRUE(sserver) << sserver.error().message();
  auto issued = cloud::testing::IssueTestCertificate("EC", "agent-held-v2-fallback");
  // Must live through the whole test: the "agent down" case would otherwise wait between its
  // connection attempts.
  auto no_pauses = NoPauses();
  const struct {
    std::string name;
    bool agent_down;
    nlohmann::json script;
    std::string want_log, want_error;
  } cases[] = {
      {"agent down", true, {}, "Failed to connect to SSAv2: ", "connection to the agent at"},
      {"configuration refused",
       false,
       {{"config", {{"status", {3, "no config"}}}}},
       "Failed to get client TLS config from SSAv2: ",
       "failed to get TLS configuration from SSA: 3, no config"},
      {"server chain refused",
       false,
       {{"client_chain", {issued.cert_pem}}, {"key_file", issued.key}, {"validation", {{"result", 2}, {"details", "bad"}}}},
       "Failed to do client handshake using SSAv2: ",
       "bad"},
  };
  for (const auto& c : cases) {
    for (bool with_fallback : {true, false}) {
      SCOPED_TRACE(c.name + (with_fallback ? " with fallback" : " without fallback"));
      // Declared outside the `if` so that a started agent lives until the handshake is over. It
      // stays null when the agent is meant to be down, and the address then points at a port where
      // nothing listens.
      std::unique_ptr<PythonAgent> agent;
      std::string address = "127.0.0.1:" + std::to_string(ClosedPort());
      if (!c.agent_down) {
        auto started = PythonAgent::Start(c.script.is_null() ? nlohmann::json::object() : c.script);
        ASSERT_TRUE(started) << started.error().message();
        agent = std::move(*started);
        address = agent->address();
      }
      // Written by the fallback through a reference, so it is declared before the fallback and the
      // credentials that hold it.
      struct Seen {
        base::ContextPtr ctx;
        std::string authority;
        bool conn = false;
        base::Error err;
        int calls = 0;
      } seen;
      // Stays empty in the run without a fallback. The variable hides the namespace of the same
      // name, but a name before :: is looked up among namespaces and types only, so
      // fallback::HandshakeResult below still resolves.
      fallback::ClientHandshake fallback;
      if (with_fallback) {
        fallback = [&seen](const base::ContextPtr& ctx, const std::string& authority,
                           std::unique_ptr<netconn::Conn> conn, base::Error err) -> base::Result<fallback::HandshakeResult> {
          // The right side is built from the old count before the assignment, so a second call
          // would show as 2 and not as 1 again.
          seen = {ctx, authority, conn != nullptr, err, seen.calls + 1};
          return base::Fail(base::Error("the fallback's own answer"));
        };
      }
      auto creds = NewClientCreds(address, nullptr, std::nullopt, kMode, fallback, nullptr, "");
      testing::LogCapture log(0);
      // A context of its own rather than the background one, so that comparing it with the one the
      // fallback saw shows that the caller's context was passed on.
      auto [ctx, cancel] = base::WithCancel(base::Background());
      const std::string authority = "localhost:" + std::to_string(sserver->port);
      auto result = creds->ClientHandshake(ctx, authority, netconn::NewSocketConn(ConnectLoopback(sserver->port)));
      cancel();
      // Holds in both runs, since the fallback used here answers with an error too.
      ASSERT_FALSE(result);
      bool logged = false;
      // A substring search, because want_log is only the fixed beginning of the message and the
      // error's text follows it.
      for (const auto& e : log.entries()) logged |= e.line.find(c.want_log) != std::string::npos;
      EXPECT_TRUE(logged) << c.want_log;
      if (with_fallback) {
        EXPECT_EQ(result.error().message(), "the fallback's own answer");
        EXPECT_EQ(seen.calls, 1);
        EXPECT_EQ(seen.ctx, ctx);
        EXPECT_EQ(seen.authority, authority);
        EXPECT_TRUE(seen.conn);
        // The fallback is told why the agent path failed, while the caller sees only the
        // fallback's own answer.
        EXPECT_NE(seen.err.message().find(c.want_error), std::string::npos) << seen.err.message();
      } else {
        EXPECT_NE(result.error().message().find(c.want_error), std::string::npos) << result.error().message();
      }
    }
  }
}

// Nothing connects here, so the address and the factory are never used. Transport credentials,
// factory and policy are all set on the original, so that finding them empty in the clone shows
// they were dropped and not merely unset.
TEST(SSAv2CredsTest, CloneKeepsTheNameAndDropsTheAgentConnectionSettings) {
  stream::StreamFactory factory = [](const base::ContextPtr&, const std::string&)
      -> base::Result<std::unique_ptr<stream::SSAStream>> { return base::Fail(base::Error("unused")); };
  pb::Identity id;
  id.set_hostname("local.example");
  auto creds = NewClientCreds("127.0.0.1:1", grpc::InsecureChannelCredentials(), id, kMode, nullptr, factory, "p");
  creds->OverrideServerName("10.0.0.5:443");
  auto cloned = creds->Clone();
  auto* clone = dynamic_cast<SSAv2TransportCreds*>(cloned.get());
  ASSERT_NE(clone, nullptr);
  const auto& f = clone->fields();
  EXPECT_TRUE(f.isClient);
  EXPECT_EQ(f.serverName, "10.0.0.5");
  EXPECT_EQ(clone->Info().ServerName, "10.0.0.5");
  EXPECT_EQ(clone->Info().SecurityProtocol, "tls");
  EXPECT_EQ(f.ssav2Address, "127.0.0.1:1");
  EXPECT_EQ(f.verificationMode, kMode);
  ASSERT_TRUE(f.localIdentity);
  EXPECT_EQ(f.localIdentity->hostname(), "local.example");
  EXPECT_EQ(f.transportCreds, nullptr);
  EXPECT_FALSE(f.getSSAStream);
  EXPECT_EQ(f.serverAuthorizationPolicy, "");

  // Renaming both after the copy shows that neither writes into the other. The second name also
  // covers an IPv6 literal: "[::1]:443" loses its brackets as well as its port.
  clone->OverrideServerName("clone.example");
  creds->OverrideServerName("[::1]:443");
  EXPECT_EQ(clone->Info().ServerName, "clone.example");
  EXPECT_EQ(creds->Info().ServerName, "::1");
}

TEST(SSAv2CredsTest, HandshakeOnTheWrongSideFails) {
  auto client = NewClientCreds("127.0.0.1:1", nullptr, std::nullopt, kMode, nullptr, nullptr, "");
  // A server-side object is made by flipping isClient in a copy of the client's fields.
  auto server_fields = client->fields();
  server_fields.isClient = false;
  SSAv2TransportCreds server(server_fields);
  // No TLS peer sits on either end of the pair, so the exact messages below can only come from the
  // check of the side, before any handshake starts.
  const auto fds = base::os::SocketPair().value();
  auto s = client->ServerHandshake(netconn::NewSocketConn(fds.first));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "server handshake called using client transport credentials");
  auto c = server.ClientHandshake(base::Background(), "h:1", netconn::NewSocketConn(fds.second));
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message(), "client handshake called using server transport credentials");
}

}  // namespace
}  // namespace cloud::transport::ssa::v2
