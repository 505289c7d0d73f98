// TLS handshakes with configurations from the Python agent, which holds every private key, against
// openssl s_server (our client presents the agent's certificate) and openssl s_client (our server
// presents it), all on 127.0.0.1 with the local CA.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "base/os/socket.h"
#include "cloud/testing/external_peers.h"
#include "base/testutil/read_file.h"
#include "cloud/testing/local_ca.h"
#include "cloud/testing/loopback_server.h"
#include "cloud/transport/ssa/testing/python_agent.h"
#include "cloud/transport/ssa/tlsconfigstore/tlsconfigstore.h"
#include "crypto/pem.h"
#include "testing/e2e/child.h"

namespace cloud::transport::ssa::tlsconfigstore {
namespace {

namespace pb = ::ssa::proto::v2;
using cloud::testing::TestCA;
using testing::PythonAgent;

// Given to the agent's configuration call and expected back in its validation request, so the
// first test can tell that the mode travels through unchanged.
constexpr auto kConnectMode = pb::ValidatePeerCertificateChainReq::CONNECT_TO_HALVANE;

namespace os = base::os;

// OpenSSL names a socket by an int, a Windows SOCKET too: its handle values fit.
int OpenSslFd(os::SocketHandle s) { return static_cast<int>(s); }

// One client connection: the handshake's outcome, and the connection for what follows.
struct Connection {
  SSL* ssl = nullptr;
  os::SocketHandle fd = os::kInvalidSocket;
  bool ok = false;
  base::Error failure;  // what the configuration's callbacks met
  // SSL_set_fd attaches the socket without taking ownership, so SSL_free leaves it open and it has
  // to be closed here as well. The SSL goes first because it still refers to the socket.
  ~Connection() {
    if (ssl != nullptr) SSL_free(ssl);
    if (fd != os::kInvalidSocket) (void)os::CloseSocket(fd);
  }
};

// Runs the whole client handshake on the calling thread. A refused handshake is not a test failure
// here: callers judge `ok` and `failure` themselves. The failure is copied out at once because it
// is reached through the SSL, which dies with the Connection.
std::unique_ptr<Connection> Handshake(const TLSContext& context, int port) {
  auto c = std::make_unique<Connection>();
  c->fd = cloud::testing::ConnectLoopback(port);
  c->ssl = context.NewConnection().value();
  SSL_set_fd(c->ssl, OpenSslFd(c->fd));
  c->ok = SSL_connect(c->ssl) == 1;
  c->failure = TLSContext::HandshakeError(c->ssl);
  return c;
}

// The lines s_server writes until one contains `until` (or an "ERROR" line when `until_error`).
std::vector<std::string> SServerLines(cloud::testing::ExternalPeer& peer, const std::string& until) {
  // The matching line comes last in the result. The 30 seconds apply to each line, not to the
  // whole wait. If a line does not arrive, the test is marked as failed but goes on with the lines
  // read so far.
  std::vector<std::string> lines;
  while (true) {
    auto line = peer.child->AwaitLine(std::chrono::seconds(30));
    if (!line) {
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

// Gives the raw certificate bytes in the string form that the agent's recorded requests use, so
// the two compare directly. The text must hold a PEM block, since the result is unwrapped without
// a check.
std::string Der(const std::string& pem) {
  auto block = crypto::FirstPemBlock(pem).value();
  return std::string(base::AsString(block.der));
}

using base::testutil::ReadFile;

TEST(TLSHandshakeTest, ClientKeysHeldByTheAgentCompleteMutualTLSWithSServer) {
  // With a capital V, -Verify makes the client certificate mandatory; the lower-case -verify only
  // asks for one. This one server takes the connections of all cases in turn.
  auto sserver = cloud::testing::StartEchoSServer({"-Verify", "1", "-alpn", "h2"});
  ASSERT_TRUE(sserver) << sserver.error().message();
  const std::string server_der = Der(ReadFile(TestCA().server_cert));
  // The key type decides the signature scheme the agent is asked for. TLS 1.3 allows no PKCS#1
  // v1.5 in CertificateVerify, so the RSA key must show up with a PSS scheme.
  const struct {
    std::string key;
    pb::SignatureAlgorithm algorithm;  // of the TLS 1.3 CertificateVerify
  } cases[] = {
      {"EC", pb::SSA_SSL_SIGN_ECDSA_SECP256R1_SHA256},
      {"RSA", pb::SSA_SSL_SIGN_RSA_PSS_RSAE_SHA256},
      {"ED25519", pb::SSA_SSL_SIGN_ED25519},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // The key type is part of the subject, so "agent-client-RSA" in the output of s_server cannot
    // come from the EC or ED25519 case.
    auto issued = cloud::testing::IssueTestCertificate(c.key, "agent-client-" + c.key);
    auto agent = PythonAgent::Start({{"client_chain", {issued.cert_pem}}, {"key_file", issued.key}});
    ASSERT_TRUE(agent) << agent.error().message();
    auto config = GetTLSConfigurationForClient("localhost", (*agent)->OpenStream().value(), nullptr, kConnectMode, "policy",
                                               std::nullopt);
    ASSERT_TRUE(config) << config.error().message();
    auto context = NewClientContext(*config);
    ASSERT_TRUE(context) << context.error().message();
    auto conn = Handshake(**context, sserver->port);
    ASSERT_TRUE(conn->ok) << conn->failure.message();
    EXPECT_EQ(SSL_version(conn->ssl), TLS1_3_VERSION);
    const unsigned char* alpn = nullptr;
    unsigned int alpn_len = 0;
    SSL_get0_alpn_selected(conn->ssl, &alpn, &alpn_len);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(alpn), alpn_len), "h2");
    const std::string probe = "probe from " + c.key + "\n";
    ASSERT_EQ(SSL_write(conn->ssl, probe.data(), static_cast<int>(probe.size())), static_cast<int>(probe.size()));
    // In TLS 1.3 the client's SSL_connect returns before the server has checked the client's
    // certificate. Only the probe appearing in the output of s_server proves that the certificate
    // and the agent's signature were accepted.
    auto lines = SServerLines(*sserver, "probe from " + c.key);
    EXPECT_TRUE(AnyContains(lines, "subject=CN = agent-client-" + c.key));

    // The agent gave the configuration, judged the server's chain, then signed.
    auto requests = (*agent)->Requests();
    // The exact count also rules out a second validation or signature. The indexes below rely on
    // it, hence ASSERT rather than EXPECT.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_TRUE(requests[0].has_get_tls_configuration_req());
    const auto& validation = requests[1].validate_peer_certificate_chain_req();
    EXPECT_EQ(validation.mode(), kConnectMode);
    // As s_server sent it: its certificate, then the CA it completed the chain with.
    ASSERT_EQ(validation.server_peer().certificate_chain_size(), 2);
    EXPECT_EQ(validation.server_peer().certificate_chain(0), server_der);
    EXPECT_EQ(validation.server_peer().certificate_chain(1), Der(TestCA().ca_pem));
    EXPECT_EQ(validation.server_peer().server_hostname(), "localhost");
    EXPECT_EQ(validation.server_peer().serialized_unrestricted_client_policy(), "policy");
    EXPECT_EQ(requests[2].offload_private_key_operation_req().signature_algorithm(), c.algorithm);
  }
}

TEST(TLSHandshakeTest, ServerChainRefusedByTheAgentEndsTheHandshakeBeforeAnyData) {
  auto sserver = cloud::testing::StartEchoSServer({"-Verify", "1"});
  ASSERT_TRUE(sserver) << sserver.error().message();
  const cloud::testing::LocalCA& ca = TestCA();
  // Three ways not to accept: result 2 with details gives "server cert verification failed:
  // expired"; a status of 5 means the check itself could not be made and gives the "failed to
  // offload" text with code and message; an omitted result counts as a refusal too, with nothing
  // after the colon.
  const struct {
    nlohmann::json validation;
    std::string want;
  } cases[] = {
      {{{"result", 2}, {"details", "expired"}}, "server cert verification failed: expired"},
      {{{"result", 1}, {"status", {5, "policy unknown"}}}, "failed to offload server cert verification to SSA: 5, policy unknown"},
      {{{"omit", true}}, "server cert verification failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    auto agent = PythonAgent::Start({{"client_chain", {ca.client_cert_pem}}, {"key_file", ca.client_key},
                                     {"validation", c.validation}});
    ASSERT_TRUE(agent) << agent.error().message();
    auto config =
        GetTLSConfigurationForClient("localhost", (*agent)->OpenStream().value(), nullptr, kConnectMode, "", std::nullopt);
    ASSERT_TRUE(config) << config.error().message();
    auto context = NewClientContext(*config).value();
    auto conn = Handshake(*context, sserver->port);
    EXPECT_FALSE(conn->ok);
    // The text is the verifier's own, fetched through HandshakeError; OpenSSL alone would report
    // just a generic verification failure.
    EXPECT_EQ(conn->failure.message(), c.want);
    // s_server saw the handshake fail, with no session and no data.
    auto lines = SServerLines(*sserver, "ERROR");
    EXPECT_FALSE(AnyContains(lines, "CIPHER is")) << lines.back();
    EXPECT_FALSE(AnyContains(lines, "subject="));
    // Nothing was signed for a server that was not accepted.
    for (const pb::SessionReq& req : (*agent)->Requests()) EXPECT_FALSE(req.has_offload_private_key_operation_req());
  }
}

TEST(TLSHandshakeTest, EmptyChainPresentsNoCertificateButTheServerIsStillJudged) {
  // Lower-case -verify lets a client without a certificate through, which this test needs.
  auto sserver = cloud::testing::StartEchoSServer({"-verify", "1"});
  ASSERT_TRUE(sserver) << sserver.error().message();
  auto agent = PythonAgent::Start(nlohmann::json::object());
  ASSERT_TRUE(agent) << agent.error().message();
  auto config = GetTLSConfigurationForClient("localhost", (*agent)->OpenStream().value(), nullptr, kConnectMode, "", std::nullopt);
  ASSERT_TRUE(config) << config.error().message();
  // The context is a temporary that is gone after this statement. The connection stays usable
  // because an SSL holds its own reference to the SSL_CTX.
  auto conn = Handshake(*NewClientContext(*config).value(), sserver->port);
  ASSERT_TRUE(conn->ok) << conn->failure.message();
  ASSERT_EQ(SSL_write(conn->ssl, "no cert\n", 8), 8);
  auto lines = SServerLines(*sserver, "no cert");
  EXPECT_FALSE(AnyContains(lines, "subject="));
  auto requests = (*agent)->Requests();
  // Configuration and validation only: without a certificate there is no CertificateVerify to
  // sign, so no private key operation may appear.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[1].has_validate_peer_certificate_chain_req());
}

// Our server on a loopback port for one connection: the agent's configuration per hello.
struct Served {
  bool ok = false;
  std::string received;
  std::string cipher;
  base::Error failure;
};

// Accepts one client on a thread of its own while the test thread runs s_client. The outcome
// crosses over through a promise, so the test reads it only once the connection is over.
class OneConnectionServer {
 public:
  // The socket is bound and listening before the thread starts and before the constructor returns.
  // A client may therefore connect to port() right away, even if the thread has not reached Accept
  // yet.
  explicit OneConnectionServer(std::shared_ptr<TLSContext> context) : context_(std::move(context)) {
    listener_ = os::OpenSocket(os::SocketFamily::kIPv4, os::SocketType::kStream).value_or(os::kInvalidSocket);
    // Bind and Listen return an error object that is false on success, hence EXPECT_FALSE. Port 0
    // lets the system choose a free port, which is read back below.
    EXPECT_FALSE(os::Bind(listener_, os::SocketAddress::LoopbackIPv4(0)));
    EXPECT_FALSE(os::Listen(listener_, 1));
    port_ = os::LocalAddress(listener_).value_or(os::SocketAddress()).port();
    thread_ = std::thread([this] { done_.set_value(Serve()); });
  }
  // Joining before anything else is released matters, because the thread uses the listener, the
  // context and the promise.
  ~OneConnectionServer() {
    if (thread_.joinable()) thread_.join();
    (void)os::CloseSocket(listener_);
  }
  int port() const { return port_; }
  // May be called once per server: a promise hands out its future a single time, and a second
  // get_future throws.
  Served Result() {
    auto f = done_.get_future();
    EXPECT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return f.get();
  }

 private:
  Served Serve() {
    Served out;
    os::PollEntry p{listener_, os::kPollIn, 0};
    // Bounds the wait for a client to 30000 ms, so that a client that never connects cannot block
    // the join in the destructor. The result then says not ok, with no failure text.
    if (os::Poll(std::span(&p, 1), 30000).value_or(0) != 1) return out;
    const os::SocketHandle fd = os::Accept(listener_).value_or(os::kInvalidSocket);
    SSL* ssl = context_->NewConnection().value();
    SSL_set_fd(ssl, OpenSslFd(fd));
    out.ok = SSL_accept(ssl) == 1;
    out.failure = TLSContext::HandshakeError(ssl);
    if (out.ok) {
      out.cipher = SSL_get_cipher_name(ssl);
      char buf[256];
      // One read suffices for the five bytes of "ping\n" that the test's client sends.
      const int n = SSL_read(ssl, buf, sizeof buf);
      if (n > 0) out.received.assign(buf, static_cast<std::size_t>(n));
      // Sends close_notify, so s_client sees an orderly end of the connection and not a cut one.
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    (void)os::CloseSocket(fd);
    return out;
  }

  std::shared_ptr<TLSContext> context_;
  os::SocketHandle listener_ = os::kInvalidSocket;
  int port_ = 0;
  std::promise<Served> done_;
  std::thread thread_;
};

struct ServerCase {
  std::string what;
  nlohmann::json script;               // added to the agent's server chain and key
  std::vector<std::string> s_client;   // added to s_client's arguments
  // Compared with the server's SSL_accept. In TLS 1.3 the client may consider its handshake
  // finished before the server has refused its certificate, so the server's view is the one that
  // counts.
  bool accepted;
  std::string failure;                 // our server's failure, when refused by the agent
  bool judged;                         // the agent was asked about the client's chain
};

TEST(TLSHandshakeTest, ServerAcceptsClientsTheAgentAccepts) {
  const cloud::testing::LocalCA& ca = TestCA();
  const std::vector<std::string> with_cert = {"-cert", ca.client_cert, "-key", ca.client_key};
  // `judged` is false wherever no client certificate reaches the verifier: the handshake ends
  // earlier (other protocol, suite not offered), the client has none to send (values 4 and 2), or
  // the server does not ask (value 1, although s_client holds one). Values 4 and 2 differ in the
  // outcome: without a certificate, 4 ends the handshake and 2 lets it complete.
  const ServerCase cases[] = {
      {"accepted", {{"request_client_certificate", 5}}, {"-alpn", "h2", "-cert", ca.client_cert, "-key", ca.client_key},
       true, "", true},
      // A client whose protocols do not include h2 is turned away before its certificate is asked.
      {"other protocol", {{"request_client_certificate", 5}}, {"-alpn", "http/1.1", "-cert", ca.client_cert, "-key", ca.client_key},
       false, "", false},
      {"refused", {{"request_client_certificate", 5}, {"validation", {{"result", 2}, {"details", "revoked"}}}}, with_cert,
       false, "client cert verification failed: revoked", true},
      {"required but absent", {{"request_client_certificate", 4}}, {}, false, "", false},
      {"not requested", {{"request_client_certificate", 1}}, with_cert, true, "", false},
      {"requested, absent", {{"request_client_certificate", 2}}, {}, true, "", false},
      // TLS 1.2 with the agent's suites in its order: of 8, 4 and 1 an EC key can use 1 only.
      {"suites", {{"request_client_certificate", 5}, {"ciphersuites", {8, 4, 1}}}, {"-tls1_2", "-cert", ca.client_cert, "-key", ca.client_key},
       true, "", true},
      {"suite not offered", {{"request_client_certificate", 5}, {"ciphersuites", {8, 4, 1}}},
       {"-tls1_2", "-cipher", "ECDHE-ECDSA-AES256-GCM-SHA384", "-cert", ca.client_cert, "-key", ca.client_key}, false, "",
       false},
  };
  for (const ServerCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case works on a copy and starts its own agent, so the requests examined at the end
    // belong to this case alone.
    nlohmann::json script = c.script;
    script["server_chain"] = {ReadFile(ca.server_cert)};
    script["key_file"] = ca.server_key;
    auto agent = PythonAgent::Start(script);
    ASSERT_TRUE(agent) << agent.error().message();
    auto context = NewServerContext(GetTLSConfigurationForServer((*agent)->OpenStream().value(), nullptr, {}, kConnectMode));
    ASSERT_TRUE(context) << context.error().message();
    OneConnectionServer server(*context);

    // Without -verify_return_error, s_client would carry on after a bad server chain and the case
    // could pass by mistake. The -servername value is what the agent must receive as SNI.
    std::vector<std::string> argv = {"/usr/bin/openssl", "s_client", "-connect",
                                     "127.0.0.1:" + std::to_string(server.port()), "-servername", "backend.example",
                                     "-CAfile", ca.ca_cert, "-verify_return_error"};
    argv.insert(argv.end(), c.s_client.begin(), c.s_client.end());
    auto client = e2e::Child::Start(argv, "ping\n");
    ASSERT_TRUE(client) << client.error().message();
    // Waits for the server first: it closes its side when done, after which s_client can end.
    Served served = server.Result();
    auto outcome = (*client)->Wait(std::chrono::seconds(30));
    ASSERT_TRUE(outcome) << outcome.error().message();

    EXPECT_EQ(served.ok, c.accepted) << served.failure.message() << "\n" << outcome->err;
    if (c.accepted) {
      EXPECT_EQ(served.received, "ping\n");
      // s_client found the agent's chain valid for the name it asked for.
      EXPECT_NE(outcome->out.find("Verify return code: 0 (ok)"), std::string::npos) << outcome->out;
    }
    // An empty text is not compared. In those refused cases OpenSSL itself ends the handshake, and
    // its wording is not part of the test.
    if (!c.failure.empty()) {
      EXPECT_EQ(served.failure.message(), c.failure);
    }
    if (c.what == "accepted") {
      EXPECT_NE(outcome->out.find("ALPN protocol: h2"), std::string::npos);
    }
    if (c.what == "suites") {
      EXPECT_EQ(served.cipher, "ECDHE-ECDSA-AES128-GCM-SHA256");
    }

    auto requests = (*agent)->Requests();
    // Guards requests[0]. Even the refused cases have asked for a configuration, since that
    // happens on the client hello, ahead of protocol, suite and certificate.
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].get_tls_configuration_req().sni(), "backend.example");
    bool judged = false;
    for (const pb::SessionReq& req : requests) {
      if (!req.has_validate_peer_certificate_chain_req()) continue;
      judged = true;
      const auto& peer = req.validate_peer_certificate_chain_req().client_peer();
      // As s_client sent it: its certificate, then the CA it completed the chain with.
      ASSERT_EQ(peer.certificate_chain_size(), 2);
      EXPECT_EQ(peer.certificate_chain(0), Der(ca.client_cert_pem));
      EXPECT_EQ(peer.certificate_chain(1), Der(ca.ca_pem));
    }
    EXPECT_EQ(judged, c.judged);
  }
}

}  // namespace
}  // namespace cloud::transport::ssa::tlsconfigstore
