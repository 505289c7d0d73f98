/*
 * Tests the path from ClientOptions to agent-backed TLS: identities are converted to agent
 * messages, options choose legacy or second-generation credentials, and the TLS configuration
 * factory asks the agent for settings. The handshake tests start a loopback server and an agent
 * first, because their addresses go into the options and the socket. ClientHandshake then runs
 * over a socket already connected to the server, while the agent is reached separately through
 * SSAAddress. Results are judged from three sides: the returned connection or error, captured log
 * lines, and the requests the agent recorded.
 */
#include "cloud/transport/ssa/ssa.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "cloud/testing/external_peers.h"
#include "cloud/testing/local_ca.h"
#include "cloud/testing/loopback_server.h"
#include "cloud/testing/scoped_env.h"
#include "cloud/transport/ssa/authinfo/authinfo.h"
#include "cloud/transport/ssa/grpclog/capture_for_test.h"
#include "cloud/transport/ssa/testing/log_capture.h"
#include "cloud/transport/ssa/testing/python_agent.h"
#include "cloud/transport/ssa/tokenmanager/tokenmanager.h"
#include "cloud/transport/ssa/testing/legacy/legacy_agent.h"
#include "cloud/transport/ssa/testing/legacy/tls_peer.h"
#include "cloud/transport/ssa/v2/v2.h"

namespace cloud::transport::ssa {
namespace {

namespace pb = ::ssa::proto;


// A kind of identity the agent does not know.
class OtherID final : public Identity {
 public:
  std::string Name() const override { return "other"; }
  std::map<std::string, std::string> Attributes() const override { return {}; }
};

// The same expected text serves both generations, because the debug string holds field names and
// values but not the message's package.
TEST(SSAIdentityTest, EachKindBecomesItsAgentMessageInBothGenerations) {
  const struct {
    IdentityPtr id;
    std::string want;  // the v2 message in text form
  } cases[] = {
      {std::make_shared<spiffeID>("spiffe://d/w"), "spiffe_id: \"spiffe://d/w\""},
      {std::make_shared<hostname>("h.example"), "hostname: \"h.example\""},
      {std::make_shared<uid>("1234"), "uid: \"1234\""},
      {std::make_shared<UnspecifiedID>(std::map<std::string, std::string>{}), ""},
      {std::make_shared<UnspecifiedID>(std::map<std::string, std::string>{{"k", "v"}}),
       "attributes { key: \"k\" value: \"v\" }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    auto v2 = toV2ProtoIdentity(c.id);
    // Two levels are checked: the conversion succeeded, and it produced a message. An
    // UnspecifiedID without attributes still gives a message, though an empty one, so its expected
    // text is "".
    ASSERT_TRUE(v2 && *v2);
    EXPECT_EQ((*v2)->ShortDebugString(), c.want);
    auto legacy = toProtoIdentity(c.id);
    ASSERT_TRUE(legacy && *legacy);
    EXPECT_EQ((*legacy)->ShortDebugString(), c.want);
  }
  // A null identity is a success that holds no message, which keeps "no identity given" apart from
  // both an error and an empty message.
  auto none = toV2ProtoIdentity(nullptr);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  auto other = std::make_shared<OtherID>();
  EXPECT_EQ(toProtoIdentity(other).error().message(), "unrecognized identity type");
  EXPECT_EQ(toV2ProtoIdentity(other).error().message(), "unrecognized identity type");
}

TEST(SSANewClientCredsTest, OptionsChooseTheGenerationModeAndIdentity) {
  EXPECT_EQ(NewClientCreds(nullptr).error().message(), "nil client options");

  // Targets are converted in second-generation mode too, although that handshake has no use for
  // them, so an unknown kind is refused when the credentials are made, whatever the mode.
  for (bool legacy : {false, true}) {
    ClientOptions unknown_target;
    // The known kind comes first, so the error shows that conversion goes on past the first
    // target.
    unknown_target.TargetIdentities = {std::make_shared<hostname>("t"), std::make_shared<OtherID>()};
    unknown_target.EnableLegacyMode = legacy;
    EXPECT_EQ(NewClientCreds(&unknown_target).error().message(), "unrecognized identity type");
    ClientOptions unknown_local;
    unknown_local.LocalIdentity = std::make_shared<OtherID>();
    unknown_local.EnableLegacyMode = legacy;
    EXPECT_EQ(NewClientCreds(&unknown_local).error().message(), "unrecognized identity type");
  }

  // Only the address: second generation, mode 0, no identity, no fallback.
  ClientOptions plain;
  plain.SSAAddress = "127.0.0.1:1";
  auto creds = NewClientCreds(&plain);
  ASSERT_TRUE(creds) << creds.error().message();
  // A pointer cast gives null for another class, so the assertion below can report a wrong
  // generation instead of throwing.
  auto* v2creds = dynamic_cast<v2::SSAv2TransportCreds*>(creds->get());
  ASSERT_NE(v2creds, nullptr);
  EXPECT_EQ(v2creds->fields().ssav2Address, "127.0.0.1:1");
  EXPECT_EQ(v2creds->fields().verificationMode, 0);
  EXPECT_FALSE(v2creds->fields().localIdentity);
  EXPECT_FALSE(v2creds->fields().fallbackClientHandshake);
  EXPECT_EQ((*creds)->Info().SecurityProtocol, "tls");

  const struct {
    VerificationModeType mode;
    // Values at both edges of the range 1 to 7 pass through unchanged; -1, 8 and 9 fall outside it
    // and become 0.
    int want;
  } modes[] = {{-1, 0}, {0, 0}, {1, 1}, {7, 7}, {8, 0}, {9, 0}};
  for (const auto& m : modes) {
    ClientOptions o;
    o.LocalIdentity = std::make_shared<hostname>("me.example");
    o.SSAAddress = "127.0.0.1:1";
    o.VerificationMode = m.mode;
    o.FallbackOpts = std::make_shared<FallbackOptions>();  // without a function: no fallback
    auto c = NewClientCreds(&o);
    ASSERT_TRUE(c);
    // The reference points into the credentials owned by c, so it is valid until the end of this
    // iteration. A wrong generation would throw std::bad_cast here.
    const auto& f = dynamic_cast<v2::SSAv2TransportCreds&>(**c).fields();
    EXPECT_EQ(f.verificationMode, m.want) << m.mode;
    ASSERT_TRUE(f.localIdentity);
    EXPECT_EQ(f.localIdentity->hostname(), "me.example");
    EXPECT_FALSE(f.fallbackClientHandshake);
  }

  ClientOptions legacy;
  legacy.SSAAddress = "127.0.0.1:1";
  legacy.EnableLegacyMode = true;
  auto lc = NewClientCreds(&legacy);
  ASSERT_TRUE(lc);
  // Both generations report "tls" as their protocol, so the failed cast is what tells legacy
  // credentials from the second generation.
  EXPECT_EQ(dynamic_cast<v2::SSAv2TransportCreds*>(lc->get()), nullptr);
  EXPECT_EQ((*lc)->Info().SecurityProtocol, "tls");
  // A clone keeps the name set before it; later overrides stay apart.
  (*lc)->OverrideServerName("before.example");
  // The name is overridden on both sides of this call: the clone must start with "before.example",
  // and renaming it to "clone.example" must leave the source as it was.
  auto clone = (*lc)->Clone();
  EXPECT_EQ(clone->Info().ServerName, "before.example");
  clone->OverrideServerName("clone.example");
  EXPECT_EQ((*lc)->Info().ServerName, "before.example");
  EXPECT_EQ(clone->Info().ServerName, "clone.example");
  auto server = (*lc)->ServerHandshake(nullptr);
  ASSERT_FALSE(server);
  EXPECT_EQ(server.error().message(), "server handshake called using client transport credentials");
}

TEST(SSANewClientCredsTest, LegacyCredentialsHandshakeThroughTheAgentToARealServer) {
  const testing::LocalCa ca = testing::MakeLocalCa();
  ASSERT_FALSE(ca.ca_pem.empty()) << "openssl could not make the local CA";
  testing::legacy::TlsServer server(ca);
  // The callback holds ca by reference, so ca has to be declared before the agent: locals are
  // destroyed in reverse order, and the agent goes first.
  testing::legacy::LegacyAgent agent([&ca] {
    testing::legacy::OpenSslSessionOptions options;
    options.ca = ca;
    options.local_identity.set_hostname("client.test");
    return testing::legacy::OpenSslClientSession(options);
  });
  ClientOptions opts;
  opts.SSAAddress = agent.address();
  opts.EnableLegacyMode = true;
  opts.LocalIdentity = std::make_shared<hostname>("client.test");
  opts.TargetIdentities = {std::make_shared<spiffeID>("spiffe://server")};
  auto creds = NewClientCreds(&opts);
  ASSERT_TRUE(creds) << creds.error().message();
  // The deadline keeps a stuck agent or server from hanging the test.
  auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::seconds(20));
  auto done = (*creds)->ClientHandshake(ctx, "localhost:" + std::to_string(server.port()),
                                        netconn::NewSocketConn(server.Connect()));
  // The context ends before the connection is used, so the echo below also shows that an
  // established connection does not depend on the handshake's context.
  cancel();
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(done->auth_info->AuthType(), "ssa");
  ASSERT_FALSE(done->conn->Write(base::AsBytes("ping")).err);
  std::string got(4, '\0');
  std::size_t n = 0;
  // One Read may return fewer bytes than asked for, so the loop appends at offset n until all four
  // bytes of the reply are there.
  while (n < got.size()) {
    netconn::IoResult r = done->conn->Read(std::span(reinterpret_cast<std::uint8_t*>(got.data()) + n, got.size() - n));
    ASSERT_FALSE(r.err) << r.err.message();
    n += r.n;
  }
  EXPECT_EQ(got, "ping");

  auto requests = agent.requests();
  ASSERT_FALSE(requests.empty());
  // The opening request carries what the options and the authority gave: "localhost:<port>"
  // arrives as the target name "localhost", without its port.
  const auto& start = requests[0].client_start();
  EXPECT_EQ(start.target_name(), "localhost");
  EXPECT_EQ(start.min_tls_version(), pb::TLS1_3);
  EXPECT_EQ(start.max_tls_version(), pb::TLS1_3);
  EXPECT_EQ(start.tls_ciphersuites_size(), 3);
  EXPECT_EQ(start.local_identity().hostname(), "client.test");
  ASSERT_EQ(start.target_identities_size(), 1);
  EXPECT_EQ(start.target_identities(0).spiffe_id(), "spiffe://server");
  std::ignore = done->conn->Close();  // ends the server's echo
}

// Covers how two errors are joined. The message reads "<handshake error>: close unexpectedly
// failed: <close error>" when half-closing the agent stream fails as well, and holds the
// handshake's error alone otherwise.
TEST(SSANewClientCredsTest, LegacyHandshakeFailuresReportTheCloseThatFailedToo) {
  testing::LocalCa ca = testing::MakeLocalCa();
  testing::legacy::TlsServer server(ca);
  const struct {
    std::string name;
    testing::legacy::LegacyReply reply;
    bool want_close_error;
  } cases[] = {
      // The agent ends the stream: the handshake fails, and so does half-closing it.
      {"stream ended", {std::nullopt, grpc::Status(grpc::StatusCode::UNAVAILABLE, "agent gone")}, true},
      // The agent refuses the session but keeps the stream: only the handshake fails.
      {"session refused",
       {[] {
          pb::SessionResp resp;
          resp.mutable_status()->set_code(3);
          resp.mutable_status()->set_details("refused");
          return resp;
        }(),
        std::nullopt},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::legacy::LegacyAgent agent([&c] {
      return testing::legacy::ScriptedSession(
          [&c](int, const pb::SessionReq&) -> testing::legacy::LegacyReply { return c.reply; });
    });
    ClientOptions opts;
    opts.SSAAddress = agent.address();
    opts.EnableLegacyMode = true;
    auto creds = NewClientCreds(&opts);
    ASSERT_TRUE(creds) << creds.error().message();
    // Capture starts before the handshake, since the lines looked for are written while it fails.
    grpclog::LogCapture log(GPR_LOG_SEVERITY_INFO);
    auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::seconds(20));
    auto done = (*creds)->ClientHandshake(ctx, "localhost:" + std::to_string(server.port()),
                                          netconn::NewSocketConn(server.Connect()));
    cancel();
    ASSERT_FALSE(done);
    const std::string message = done.error().message();
    const auto lines = log.lines();
    auto logged = [&lines](const std::string& prefix) {
      return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
    };
    EXPECT_TRUE(logged("Handshake failed: "));
    EXPECT_EQ(logged("Close failed unexpectedly: "), c.want_close_error);
    const std::size_t joint = message.find(": close unexpectedly failed: ");
    EXPECT_EQ(joint != std::string::npos, c.want_close_error) << message;
    const std::string want = c.want_close_error ? "agent gone" : "refused";
    EXPECT_NE(message.find(want), std::string::npos) << message;
    // The EXPECT above does not stop the test, so joint may still be npos here, and substr(npos)
    // would throw.
    if (c.want_close_error && joint != std::string::npos) {
      // Both halves name what went wrong: the handshake's error, then the close's.
      EXPECT_NE(message.substr(0, joint).find(want), std::string::npos) << message;
      EXPECT_NE(message.substr(joint).find(want), std::string::npos) << message;
    }
  }
}

TEST(SSANewClientCredsTest, SecondGenerationCredentialsHandshakeThroughTheAgentToSServer) {
  // With -Verify the server demands a client certificate, so a handshake that presented none would
  // fail.
  auto sserver = cloud::testing::StartEchoSServer({"-Verify", "1"});
  ASSERT_TRUE(sserver) << sserver.error().message();
  auto issued = cloud::testing::IssueTestCertificate("EC", "agent-held-creds");
  // The chain and key are given to the agent alone; the options below carry neither, so a subject
  // seen by the server must have come through the agent.
  auto agent = testing::PythonAgent::Start({{"client_chain", {issued.cert_pem}}, {"key_file", issued.key}});
  ASSERT_TRUE(agent) << agent.error().message();
  ClientOptions opts;
  opts.SSAAddress = (*agent)->address();
  opts.VerificationMode = 9;
  auto creds = NewClientCreds(&opts);
  ASSERT_TRUE(creds) << creds.error().message();
  testing::LogCapture log(0);
  auto done = (*creds)->ClientHandshake(base::Background(), "localhost:" + std::to_string(sserver->port),
                                        netconn::NewSocketConn(cloud::testing::ConnectLoopback(sserver->port)));
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_TRUE(log.Has("client-side handshake is done using SSAv2 to: localhost", false));
  // The newline ends the probe, so that the server's output holds a full line for AwaitLine to
  // return.
  ASSERT_FALSE(done->conn->Write(base::AsBytes("creds probe\n")).err);
  bool subject = false;
  // The server prints the client's subject before the data it receives, so reading up to the probe
  // passes the subject line on the way. The flag is gathered with |= so that later lines do not
  // clear it.
  while (true) {
    auto line = sserver->child->AwaitLine(std::chrono::seconds(30));
    ASSERT_TRUE(line) << line.error().message();
    subject |= line->find("subject=CN = agent-held-creds") != std::string::npos;
    if (line->find("creds probe") != std::string::npos) break;
  }
  EXPECT_TRUE(subject);
  std::ignore = done->conn->Close();

  // Mode 9 reached the agent as 0, and the agent judged the chain for the authority's host.
  bool validated = false;
  // The agent also records requests of other kinds, which are skipped. The validated flag makes
  // the test fail if no chain was sent for judging, when the checks in the loop would never run.
  for (const auto& r : (*agent)->Requests()) {
    if (!r.has_validate_peer_certificate_chain_req()) continue;
    validated = true;
    EXPECT_EQ(r.validate_peer_certificate_chain_req().mode(), 0);
    EXPECT_EQ(r.validate_peer_certificate_chain_req().server_peer().server_hostname(), "localhost");
  }
  EXPECT_TRUE(validated);
}

TEST(SSATLSClientConfigFactoryTest, OnlySecondGenerationAndTheTokenVariableReadWhenMade) {
  EXPECT_EQ(NewTLSClientConfigFactory(nullptr).error().message(), "opts must be non-nil");
  ClientOptions legacy;
  legacy.EnableLegacyMode = true;
  EXPECT_EQ(NewTLSClientConfigFactory(&legacy).error().message(), "NewTLSClientConfigFactory only supports SSAv2");

  auto agent = testing::PythonAgent::Start(nlohmann::json::object());
  ASSERT_TRUE(agent) << agent.error().message();
  for (std::optional<std::string> token : {std::optional<std::string>(), std::optional<std::string>("tok")}) {
    SCOPED_TRACE(token.value_or("unset"));
    // The variable has to be in place before the factory is made, because the token is read then
    // and not in Build.
    cloud::testing::ScopedEnv env(tokenmanager::kAccessTokenEnvVar, token);
    ClientOptions opts;
    opts.SSAAddress = (*agent)->address();
    opts.VerificationMode = 9;
    grpclog::LogCapture log(GPR_LOG_SEVERITY_INFO);
    auto factory = NewTLSClientConfigFactory(&opts);
    ASSERT_TRUE(factory) << factory.error().message();
    bool logged = false;
    for (const std::string& line : log.lines()) logged |= line.starts_with("Access token manager not initialized: ");
    // A missing token is logged but is no failure: the factory is still made and works without
    // one.
    EXPECT_EQ(logged, !token);
    EXPECT_EQ((*factory)->fields().verificationMode, 0);

    auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::seconds(20));
    // Build keeps the host part for the configuration: "localhost:443" becomes "localhost".
    TLSClientConfigOptions name{"localhost:443"};
    auto config = (*factory)->Build(ctx, &name);
    // Ends the agent stream that Build opened, which otherwise lives as long as the context.
    cancel();
    ASSERT_TRUE(config) << config.error().message();
    EXPECT_EQ(config->server_name, "localhost");
    auto requests = (*agent)->Requests();
    ASSERT_FALSE(requests.empty());
    // One agent serves both rounds and its list keeps growing, so the last request is the one from
    // this round. It asks for the configuration, as no handshake follows that could ask for more.
    const auto& last = requests.back();
    ASSERT_TRUE(last.has_get_tls_configuration_req());
    if (token) {
      ASSERT_EQ(last.authentication_mechanisms_size(), 1);
      EXPECT_EQ(last.authentication_mechanisms(0).token(), "tok");
    } else {
      EXPECT_EQ(last.authentication_mechanisms_size(), 0);
    }
  }
}

}  // namespace
}  // namespace cloud::transport::ssa
