// The agent's answers made into TLS configurations (versions, suites, policies, chains), the
// authentication mechanisms, and the configuration requests as the Python agent receives them.
#include "cloud/transport/ssa/tlsconfigstore/tlsconfigstore.h"

#include <gtest/gtest.h>

#include <variant>

#include "cloud/testing/local_ca.h"
#include "cloud/transport/ssa/testing/log_capture.h"
#include "cloud/transport/ssa/testing/python_agent.h"
#include "cloud/testing/scoped_env.h"

namespace cloud::transport::ssa::tlsconfigstore {
namespace {

namespace pb = ::ssa::proto::v2;
using testing::PythonAgent;
using ::cloud::testing::ScopedEnv;

// Handed on to the verifiers, which these tests build but do not call.
constexpr auto kMode = pb::ValidatePeerCertificateChainReq::CONNECT_TO_HALVANE;

// Each pair goes through the client and the server conversion, which must agree on the resulting
// versions and on the error text.
TEST(TLSConfigStoreTest, VersionRangeFromTheAgent) {
  struct Case {
    int min, max;
    // A pair is the accepted local range; a string is the exact error message.
    std::variant<std::pair<int, int>, std::string> want;
  };
  // The agent counts TLS 1.0 to 1.3 as 1 to 4. In {4, 3} both ends are valid alone, so only the
  // comparison of the two can reject it. 0 is a declared enum value and is reported by name,
  // whereas 9 has no name and appears as a number.
  const Case cases[] = {
      {3, 4, std::pair{kVersionTLS12, kVersionTLS13}},
      {1, 2, std::pair{kVersionTLS10, kVersionTLS11}},
      {4, 4, std::pair{kVersionTLS13, kVersionTLS13}},
      {4, 3, "SSAv2 provided minVersion > maxVersion"},
      {0, 4, "SSAv2 provided invalid MinTlsVersion: TLS_VERSION_UNSPECIFIED"},
      {3, 0, "SSAv2 provided invalid MaxTlsVersion: TLS_VERSION_UNSPECIFIED"},
      {9, 4, "SSAv2 provided invalid MinTlsVersion: 9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.min) + " to " + std::to_string(c.max));
    pb::ClientTlsConfiguration client;
    client.set_min_tls_version(static_cast<pb::TLSVersion>(c.min));
    client.set_max_tls_version(static_cast<pb::TLSVersion>(c.max));
    // A null stream is enough: making a configuration sends nothing, and the stream would first be
    // used in a handshake.
    auto got = internal::ClientConfigFromAnswer(client, "backend.example", nullptr, kMode, "");
    // The server also gets a certificate, because an empty chain is an error there and would make
    // the valid ranges fail too.
    pb::ServerTlsConfiguration server;
    server.set_min_tls_version(static_cast<pb::TLSVersion>(c.min));
    server.set_max_tls_version(static_cast<pb::TLSVersion>(c.max));
    *server.add_certificate_chain() = cloud::testing::TestCA().client_cert_pem;
    auto got_server = internal::ServerConfigFromAnswer(server, nullptr, kMode);
    if (const auto* want = std::get_if<std::pair<int, int>>(&c.want)) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(got->min_version, want->first);
      EXPECT_EQ(got->max_version, want->second);
      ASSERT_TRUE(got_server) << got_server.error().message();
      EXPECT_EQ(got_server->min_version, want->first);
      EXPECT_EQ(got_server->max_version, want->second);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), std::get<std::string>(c.want));
      ASSERT_FALSE(got_server);
      EXPECT_EQ(got_server.error().message(), std::get<std::string>(c.want));
    }
  }
}

// An agent that sends no chain is a normal case for a client: key and chain stay empty together,
// while the verifier is still set.
TEST(TLSConfigStoreTest, ClientConfigurationWithoutChainPresentsNoCertificate) {
  pb::ClientTlsConfiguration answer;
  answer.set_min_tls_version(pb::TLS_VERSION_1_2);
  answer.set_max_tls_version(pb::TLS_VERSION_1_3);
  answer.add_ciphersuites(pb::CIPHERSUITE_RSA_WITH_3DES_EDE_CBC_SHA);  // not read on the client
  // The IP address must come through unchanged as the server name, since the verifier needs it
  // even though TLS does not send it as a name.
  auto config = internal::ClientConfigFromAnswer(answer, "10.0.0.5", nullptr, kMode, "policy");
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_TRUE(config->certificate_chain.empty());
  EXPECT_EQ(config->private_key, nullptr);
  EXPECT_EQ(config->server_name, "10.0.0.5");
  EXPECT_EQ(config->next_protos, std::vector<std::string>{"h2"});
  EXPECT_TRUE(config->verify_peer);
  // The context refuses a chain without a key or a missing verifier; having neither chain nor key
  // has to pass.
  EXPECT_TRUE(NewClientContext(*config));
}

// Bad entries must fail in both conversions, before a key is made from the leaf.
TEST(TLSConfigStoreTest, ChainEntriesMustBeParsablePem) {
  const std::string cert = cloud::testing::TestCA().client_cert_pem;
  struct Case {
    std::vector<std::string> chain;
    std::string want;  // empty: accepted
  };
  // The second case shows that a good leaf does not excuse a bad entry after it. The third has
  // proper PEM markers around contents that are no certificate, so it gives the parser's error and
  // not the "is empty" text. The last shows that text ahead of the block is skipped.
  const Case cases[] = {
      {{"not PEM at all"}, "certificate in CertificateChain obtained from SSAv2 is empty"},
      {{cert, "MIIB"}, "certificate in CertificateChain obtained from SSAv2 is empty"},
      {{"-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"}, "x509: malformed certificate"},
      {{"text before the block\n" + cert}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    pb::ClientTlsConfiguration client;
    pb::ServerTlsConfiguration server;
    client.set_min_tls_version(pb::TLS_VERSION_1_3);
    client.set_max_tls_version(pb::TLS_VERSION_1_3);
    server.set_min_tls_version(pb::TLS_VERSION_1_3);
    server.set_max_tls_version(pb::TLS_VERSION_1_3);
    for (const std::string& entry : c.chain) {
      client.add_certificate_chain(entry);
      server.add_certificate_chain(entry);
    }
    auto got = internal::ClientConfigFromAnswer(client, "h", nullptr, kMode, "");
    auto got_server = internal::ServerConfigFromAnswer(server, nullptr, kMode);
    if (c.want.empty()) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(got->certificate_chain.size(), 1u);
      ASSERT_NE(got->private_key, nullptr);
      // With a null stream nobody can be asked, so the key type must come from the leaf's public
      // key.
      EXPECT_EQ(got->private_key->type(), crypto::DelegatedKeyType::kEc);
      EXPECT_TRUE(got_server);
    } else {
      ASSERT_FALSE(got);
      // Compared as a prefix, so a parse error may add detail after the expected text.
      EXPECT_TRUE(got.error().message().starts_with(c.want)) << got.error().message();
      ASSERT_FALSE(got_server);
      EXPECT_TRUE(got_server.error().message().starts_with(c.want)) << got_server.error().message();
    }
  }
  // The same empty chain that a client accepts. The versions are valid, so the chain is the one
  // thing left to reject.
  pb::ServerTlsConfiguration empty;
  empty.set_min_tls_version(pb::TLS_VERSION_1_3);
  empty.set_max_tls_version(pb::TLS_VERSION_1_3);
  EXPECT_EQ(internal::ServerConfigFromAnswer(empty, nullptr, kMode).error().message(),
            "SSAv2 server TLS configuration has an empty certificate chain");
}

// Checks the two number mappings by themselves first, then a whole server answer that uses both.
TEST(TLSConfigStoreTest, CipherSuitesAndClientCertificatePolicies) {
  // Agent number on the left, TLS identifier on the right. 0xffff marks a number without a suite
  // to offer, which includes the unspecified 0 and the unknown 99.
  const std::pair<int, std::uint16_t> suites[] = {
      {0, 0xffff}, {1, 0xc02b}, {2, 0xc02c}, {3, 0xcca9}, {4, 0xc02f}, {5, 0xc030}, {6, 0xcca8},
      {7, 0xffff}, {10, 0xffff}, {11, 0xffff}, {15, 0xffff}, {99, 0xffff},
  };
  for (auto [agent, tls] : suites) EXPECT_EQ(GetTLSCipherSuite(static_cast<pb::Ciphersuite>(agent)), tls) << agent;

  // Only 1 and 2 loosen the requirement. 42 stands for a value the enum does not declare and must
  // be treated as strictly as 0.
  const std::pair<int, ClientAuth> policies[] = {
      {0, ClientAuth::kRequireAny}, {1, ClientAuth::kNone},       {2, ClientAuth::kRequest},
      {3, ClientAuth::kRequireAny}, {4, ClientAuth::kRequireAny}, {5, ClientAuth::kRequireAny},
      {42, ClientAuth::kRequireAny},
  };
  for (auto [agent, policy] : policies) {
    EXPECT_EQ(GetTLSClientAuthType(static_cast<pb::ServerTlsConfiguration::RequestClientCertificate>(agent)), policy)
        << agent;
  }

  // The server offers the suites it can name, in the agent's order.
  pb::ServerTlsConfiguration server;
  server.set_min_tls_version(pb::TLS_VERSION_1_2);
  server.set_max_tls_version(pb::TLS_VERSION_1_3);
  server.add_certificate_chain(cloud::testing::TestCA().client_cert_pem);
  // The CBC suite has no identifier in the mapping, so three suites go in and two come out: 0xc02f
  // (RSA), then 0xc02b (ECDSA). Putting RSA first shows that the list is not sorted by number.
  for (auto s : {pb::CIPHERSUITE_ECDHE_ECDSA_WITH_AES_256_CBC_SHA, pb::CIPHERSUITE_ECDHE_RSA_WITH_AES_128_GCM_SHA256,
                 pb::CIPHERSUITE_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256}) {
    server.add_ciphersuites(s);
  }
  server.set_request_client_certificate(pb::ServerTlsConfiguration::REQUEST_CLIENT_CERTIFICATE_BUT_DONT_VERIFY);
  auto config = internal::ServerConfigFromAnswer(server, nullptr, kMode);
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(config->cipher_suites, (std::vector<std::uint16_t>{0xc02f, 0xc02b}));
  EXPECT_EQ(config->client_auth, ClientAuth::kRequest);
  EXPECT_EQ(config->next_protos, std::vector<std::string>{"h2"});
}

// Fails both lookups with different texts, so a log line shows which of the two was tried.
class FailingTokens final : public tokenmanager::AccessTokenManager {
 public:
  base::Result<std::string> DefaultToken() const override { return base::Fail(base::Error("no default")); }
  base::Result<std::string> Token(const google::protobuf::Message&) const override {
    return base::Fail(base::Error("no token"));
  }
};

TEST(TLSConfigStoreTest, AuthenticationMechanisms) {
  Identity host;
  host.set_hostname("client.example");
  // Without a manager the identity makes no difference: the function returns before it looks at
  // the list.
  EXPECT_TRUE(GetAuthMechanisms(nullptr, {host}).empty());

  // Must be set before the manager is made, because making one fails when the variable is missing.
  ScopedEnv token(tokenmanager::kAccessTokenEnvVar, "agent-token");
  TokenManager manager = tokenmanager::NewSingleTokenAccessTokenManager().value();
  auto none = GetAuthMechanisms(manager, {});
  ASSERT_EQ(none.size(), 1u);
  EXPECT_FALSE(none[0].has_identity());
  EXPECT_EQ(none[0].token(), "agent-token");

  // The manager has one token for everybody, so the two mechanisms differ in the identity alone.
  // The absent identity comes first to show that order is kept.
  auto two = GetAuthMechanisms(manager, {std::nullopt, host});
  ASSERT_EQ(two.size(), 2u);
  EXPECT_FALSE(two[0].has_identity());
  EXPECT_EQ(two[0].token(), "agent-token");
  EXPECT_EQ(two[1].identity().hostname(), "client.example");
  EXPECT_EQ(two[1].token(), "agent-token");

  // Tokens that cannot be had are logged and their mechanisms left out.
  testing::LogCapture log(0);
  TokenManager failing = std::make_shared<FailingTokens>();
  EXPECT_TRUE(GetAuthMechanisms(failing, {}).empty());
  EXPECT_TRUE(GetAuthMechanisms(failing, {std::nullopt, host}).empty());
  // One text for each of the three places a lookup can fail. The first comes from the empty list,
  // the other two from the list of two, which also shows that the loop goes on after a failure.
  EXPECT_TRUE(log.Has("Unable to get token for empty local identity: no default", false));
  EXPECT_TRUE(log.Has("Unable to get default token for local identity <nil>: no default", false));
  EXPECT_TRUE(log.Has("Unable to get token for local identity hostname: \"client.example\": no token", false));
}

// Two requests go to one agent, first without and then with identity and token, and are compared
// at the end in the order they were sent.
TEST(TLSConfigStoreTest, ClientRequestCarriesTheIdentityAndTokenOnlyWhenSet) {
  auto agent = PythonAgent::Start({{"client_chain", {cloud::testing::TestCA().client_cert_pem}}});
  ASSERT_TRUE(agent) << agent.error().message();
  Identity host;
  host.set_hostname("client.example");
  {
    // No token variable: no manager, no mechanisms at all.
    ScopedEnv unset(tokenmanager::kAccessTokenEnvVar, std::nullopt);
    TokenManager manager;
    // Making the manager fails here, so `manager` stays null and the request carries no
    // mechanisms.
    if (auto made = tokenmanager::NewSingleTokenAccessTokenManager()) manager = *made;
    EXPECT_EQ(manager, nullptr);
    // At level 0 the "Sending request" line, logged at V(1), is not captured, and a null manager
    // logs nothing, so the capture must stay empty.
    testing::LogCapture quiet(0);
    auto config = GetTLSConfigurationForClient("backend.example", (*agent)->OpenStream().value(), manager, kMode, "",
                                               std::nullopt);
    ASSERT_TRUE(config) << config.error().message();
    EXPECT_EQ(config->certificate_chain.size(), 1u);
    EXPECT_TRUE(quiet.entries().empty());
  }
  ScopedEnv set(tokenmanager::kAccessTokenEnvVar, "agent-token");
  // Level 1 lets the V(1) line through.
  testing::LogCapture verbose(1);
  // Opens a stream of its own, as a second handshake would.
  auto config = GetTLSConfigurationForClient("backend.example", (*agent)->OpenStream().value(),
                                             tokenmanager::NewSingleTokenAccessTokenManager().value(), kMode, "", host);
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_TRUE(verbose.Has("Sending request to SSAv2 for client TLS config.", true));

  auto requests = (*agent)->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0].has_local_identity());
  EXPECT_EQ(requests[0].authentication_mechanisms_size(), 0);
  EXPECT_EQ(requests[0].get_tls_configuration_req().connection_side(), pb::CONNECTION_SIDE_CLIENT);
  // The client's request leaves the name out; it goes into the configuration and the verifier
  // instead.
  EXPECT_EQ(requests[0].get_tls_configuration_req().sni(), "");
  EXPECT_EQ(requests[1].local_identity().hostname(), "client.example");
  ASSERT_EQ(requests[1].authentication_mechanisms_size(), 1);
  EXPECT_EQ(requests[1].authentication_mechanisms(0).identity().hostname(), "client.example");
  EXPECT_EQ(requests[1].authentication_mechanisms(0).token(), "agent-token");
}

// The client and the server request meet the same refusal, and their messages may differ only in
// the side they name.
TEST(TLSConfigStoreTest, AgentRefusalsOfTheConfiguration) {
  struct Case {
    nlohmann::json config;
    std::string want;
  };
  // The first case is a non-zero status with details. The second leaves the configuration out of
  // the response, so the status check passes and the later check has to catch it.
  const Case cases[] = {
      {{{"status", {7, "not for you"}}}, "failed to get TLS configuration from SSA: 7, not for you"},
      {{{"omit", true}}, "SSAv2 response lacks client TLS configuration"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    auto agent = PythonAgent::Start({{"config", c.config}});
    ASSERT_TRUE(agent) << agent.error().message();
    auto client = GetTLSConfigurationForClient("h", (*agent)->OpenStream().value(), nullptr, kMode, "", std::nullopt);
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().message(), c.want);
    // The function takes the stream by reference; the temporary that owns it lives until the end
    // of this statement, which covers the call.
    auto server = GetServerConfigFromSSAv2(nullptr, {}, "h", *(*agent)->OpenStream().value());
    ASSERT_FALSE(server);
    std::string want = c.want;
    // Turns "lacks client TLS configuration" into "lacks server TLS configuration" (6 is the
    // length of "client"). The status text contains no such word and is compared as it stands.
    if (auto at = want.find("client"); at != std::string::npos) want.replace(at, 6, "server");
    EXPECT_EQ(server.error().message(), want);
  }
}

// Follows one hello from the server's callback to the recorded request and back to the
// configuration.
TEST(TLSConfigStoreTest, ServerRequestNamesTheHelloAndTheFirstIdentity) {
  const cloud::testing::LocalCA& ca = cloud::testing::TestCA();
  auto agent = PythonAgent::Start({{"server_chain", {ca.client_cert_pem}}, {"ciphersuites", {8, 4, 1}}});
  ASSERT_TRUE(agent) << agent.error().message();
  ScopedEnv set(tokenmanager::kAccessTokenEnvVar, "agent-token");
  // Different kinds of identity, so the checks below can tell which one landed where.
  Identity first, second;
  first.set_spiffe_id("spiffe://first");
  second.set_uid("second");
  TokenManager manager = tokenmanager::NewSingleTokenAccessTokenManager().value();
  // The callback is taken out of a temporary configuration and must work without it, since it owns
  // the stream, manager and identities.
  ConfigForClient choose = GetTLSConfigurationForServer((*agent)->OpenStream().value(), manager,
                                                        {first, std::nullopt, second}, kMode)
                               .get_config_for_client;
  auto config = choose(ClientHelloInfo{"backend.example"});
  ASSERT_TRUE(config) << config.error().message();
  // The agent offered 8, 4, 1: 8 is dropped, 4 becomes 0xc02f and 1 becomes 0xc02b, in the agent's
  // order.
  EXPECT_EQ(config->cipher_suites, (std::vector<std::uint16_t>{0xc02f, 0xc02b}));

  auto requests = (*agent)->Requests();
  // Exactly one: building the callback sent nothing, and one hello costs one configuration
  // request.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].get_tls_configuration_req().connection_side(), pb::CONNECTION_SIDE_SERVER);
  EXPECT_EQ(requests[0].get_tls_configuration_req().sni(), "backend.example");
  // Only the first identity is the local one; the others show up among the mechanisms.
  EXPECT_EQ(requests[0].local_identity().spiffe_id(), "spiffe://first");
  ASSERT_EQ(requests[0].authentication_mechanisms_size(), 3);
  EXPECT_EQ(requests[0].authentication_mechanisms(0).identity().spiffe_id(), "spiffe://first");
  // The absent identity keeps its place in the middle, with a token but no identity.
  EXPECT_FALSE(requests[0].authentication_mechanisms(1).has_identity());
  EXPECT_EQ(requests[0].authentication_mechanisms(2).identity().uid(), "second");
}

}  // namespace
}  // namespace cloud::transport::ssa::tlsconfigstore
