// Requests through the agent dial function and its HTTP transport, against openssl s_server
// -www (which answers with a page describing the session, our certificate included), with the
// configuration and the signing key held by the Python agent. All on 127.0.0.1.
#include "cloud/transport/ssa/httpdial/httpdial.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "base/os/socket.h"
#include "cloud/platform/http/body.h"
#include "cloud/platform/http/errors.h"
#include "cloud/testing/external_peers.h"
#include "cloud/testing/local_ca.h"
#include "cloud/testing/loopback_server.h"
#include "cloud/testing/python_server.h"
#include "cloud/transport/ssa/grpclog/capture_for_test.h"
#include "cloud/transport/ssa/retry/retry.h"
#include "cloud/transport/ssa/testing/python_agent.h"

namespace cloud::transport::ssa::httpdial {
namespace {

namespace phttp = platform::http;
using testing::PythonAgent;

using cloud::testing::ClosedPort;

std::string Loopback(int port) { return "127.0.0.1:" + std::to_string(port); }

// Retries without pauses, counting the attempts that failed.
class CountingNoPause final : public retry::Backoff {
 public:
  // `pauses` is not owned and must outlive every backoff made with it.
  explicit CountingNoPause(int* pauses) : pauses_(pauses) {}
  base::Duration Pause() override {
    // One pause lies between two attempts, so the count is one less than the attempts: six failed
    // attempts leave 5 here, and 0 means nothing was retried.
    ++*pauses_;
    return base::Duration::zero();
  }

 private:
  int* pauses_;
};

struct Answer {
  int status = 0;
  std::string body;
};

// Reads the whole body into the answer, so a connection that breaks halfway through the page is an
// error here and not a short answer.
base::Result<Answer> Get(phttp::RoundTripper& transport, const std::string& url) {
  auto req = phttp::NewRequest(base::Background(), "GET", url);
  if (!req) return base::Fail(req.error());
  auto resp = transport.RoundTrip(*req);
  if (!resp) return base::Fail(resp.error());
  auto body = phttp::ReadAll(*resp->body);
  // Closed before the read's result is looked at, so that a failed read closes it too.
  std::ignore = resp->body->Close();
  if (!body) return base::Fail(body.error());
  return Answer{resp->status_code, *body};
}

// Trusts the test CA and sets no client certificate; one that a server sees must therefore have
// come from the agent or the fallback dialer.
phttp::TransportOptions Options() {
  phttp::TransportOptions options;
  options.proxy = nullptr;
  options.root_cas_pem = cloud::testing::TestCA().ca_pem;
  return options;
}

// Leaves FallbackOpts unset; tests that want a fallback add it to the returned options.
std::shared_ptr<ClientOptions> AgentAt(const std::string& address) {
  auto opts = std::make_shared<ClientOptions>();
  opts->SSAAddress = address;
  return opts;
}

// Matches by prefix, so the variable tail of a line, such as an error's text, need not be known.
bool Logged(const std::vector<std::string>& lines, const std::string& prefix) {
  for (const std::string& l : lines) {
    if (l.starts_with(prefix)) return true;
  }
  return false;
}

TEST(SSADialTest, GetThroughTheAgentPresentsTheAgentHeldCertificate) {
  // With -Verify the server insists on a client certificate and shows it in its page, so finding
  // the certificate's name in the body proves that it was presented.
  auto sserver = cloud::testing::StartSServer({"-Verify", "1"});
  ASSERT_TRUE(sserver) << sserver.error().message();
  auto issued = cloud::testing::IssueTestCertificate("EC", "agent-held-http");
  // The key is given to the agent alone; the transport below is never told of it.
  auto agent = PythonAgent::Start({{"client_chain", {issued.cert_pem}}, {"key_file", issued.key}});
  ASSERT_TRUE(agent) << agent.error().message();

  auto transport = NewTransport(NewSSADialTLSContextFunc(AgentAt((*agent)->address())), Options());
  grpclog::LogCapture log(GPR_LOG_SEVERITY_INFO);
  auto answer = Get(*transport, sserver->URL("/"));
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(answer->status, 200);
  EXPECT_NE(answer->body.find("agent-held-http"), std::string::npos) << answer->body;
  EXPECT_TRUE(Logged(log.lines(), "success dialing MTLS to " + Loopback(sserver->port) + " with SSA"));

  // The agent gave the configuration and judged the server's chain under the URL's host.
  auto requests = (*agent)->Requests();
  // One request for the configuration and at least one to validate the chain; the assertion also
  // keeps requests[0] in range.
  ASSERT_GE(requests.size(), 2u);
  EXPECT_TRUE(requests[0].has_get_tls_configuration_req());
  bool validated = false;
  for (const auto& r : requests) {
    if (r.has_validate_peer_certificate_chain_req()) {
      // The loop looks through all requests because the position of the validation among them is
      // not what this test is about.
      validated = true;
      EXPECT_EQ(r.validate_peer_certificate_chain_req().server_peer().server_hostname(), "127.0.0.1");
    }
  }
  EXPECT_TRUE(validated);
}

// The agent's approval of a chain does not replace the HTTP side's own host name check: the agent
// approves here, and the request must fail all the same.
TEST(SSADialTest, TheURLsHostIsCheckedAgainstTheServersCertificateThoughTheAgentApprovesTheChain) {
  auto sserver = cloud::testing::StartSServer({});
  ASSERT_TRUE(sserver) << sserver.error().message();
  auto agent = PythonAgent::Start(nlohmann::json::object());
  ASSERT_TRUE(agent) << agent.error().message();
  int pauses = 0;
  // Replaces the retryer for this scope. The lambda keeps a reference to `pauses`, which is
  // declared first and so outlives it.
  retry::ScopedRetryerConstructor counting(
      [&pauses] { return std::make_unique<retry::SSARetryer>(std::make_unique<CountingNoPause>(&pauses)); });
  // The server's certificate names 127.0.0.1 and localhost, not the URL's host.
  phttp::TransportOptions options = Options();
  // Connects to the local server while the URL keeps its own host, so storage.example need not
  // resolve and is still the name that gets checked.
  options.connect_to = Loopback(sserver->port);
  auto transport = NewTransport(NewSSADialTLSContextFunc(AgentAt((*agent)->address())), options);
  auto answer = Get(*transport, "https://storage.example:" + std::to_string(sserver->port) + "/");
  ASSERT_FALSE(answer);
  // The refusal names the URL's host and not the loopback address the connection went to.
  EXPECT_NE(answer.error().message().find("target host name 'storage.example'"), std::string::npos)
      << answer.error().message();
  EXPECT_EQ(pauses, 0) << "the same certificate would be refused again";
  bool validated = false;
  for (const auto& r : (*agent)->Requests()) validated = validated || r.has_validate_peer_certificate_chain_req();
  EXPECT_TRUE(validated) << "the agent approved the chain first";
}

// With no agent listening, each attempt fails while its TLS configuration is built, before
// anything of the request is sent, so all attempts may be used up. What follows depends on the
// fallback: none, one without an address, one that answers, or one that fails too.
TEST(SSADialTest, AgentPathFailuresRetryThenFallBackOrReturnTheAgentError) {
  // The request's own server wants a client certificate, which the fallback dialer does not
  // have: only the plain server at the fallback address answers it.
  auto target = cloud::testing::StartSServer({"-Verify", "1"});
  ASSERT_TRUE(target) << target.error().message();
  auto plain = cloud::testing::StartSServer({});
  ASSERT_TRUE(plain) << plain.error().message();
  const std::string agent_down = Loopback(ClosedPort());
  const std::string url = target->URL("/");
  auto dialer = std::make_shared<TLSDialer>();
  // The fallback dialer needs its own trust root, because FallbackTransport replaces the one from
  // the transport's options with it.
  dialer->RootCAs = cloud::testing::TestCA().ca_pem;

  const struct {
    std::string name;
    std::string server_addr;  // of the fallback dialer; empty: none
    bool with_dialer;
    bool want_answer;
    bool want_fallback_error;
  } cases[] = {
      {"no fallback", "", false, false, false},
      {"empty server address", "", true, false, false},
      {"fallback answers", Loopback(plain->port), true, true, false},
      {"fallback fails", Loopback(ClosedPort()), true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Counter, retryer and transport are made anew for each case, so no count or pooled connection
    // carries over to the next.
    int pauses = 0;
    retry::ScopedRetryerConstructor counting(
        [&pauses] { return std::make_unique<retry::SSARetryer>(std::make_unique<CountingNoPause>(&pauses)); });
    auto opts = AgentAt(agent_down);
    // "no fallback" leaves FallbackOpts unset, while "empty server address" sets a dialer with
    // nowhere to go; both must return the agent's error.
    if (c.with_dialer) {
      auto fallback = std::make_shared<FallbackOptions>();
      fallback->FallbackDialer = std::make_shared<FallbackDialer>(FallbackDialer{dialer, c.server_addr});
      opts->FallbackOpts = fallback;
    }
    auto transport = NewTransport(NewSSADialTLSContextFunc(opts), Options());
    grpclog::LogCapture log(GPR_LOG_SEVERITY_INFO);
    auto answer = Get(*transport, url);
    EXPECT_EQ(pauses, 5) << "six attempts in all";
    int builds = 0;
    // Adds 1 for each line with the prefix and 0 for the others. Six here against 5 pauses shows
    // that no attempt got past building its configuration.
    for (const std::string& l : log.lines()) builds += l.starts_with("error building SSA TLS config: ");
    EXPECT_EQ(builds, 6);
    EXPECT_TRUE(Logged(log.lines(), "error dialing with SSA to " + Loopback(target->port) + ": "));
    // The line is expected whenever there is an address to fall back to, also in the case where
    // that fallback then fails.
    EXPECT_EQ(Logged(log.lines(), "fall back to dial: "), !c.server_addr.empty());
    if (c.want_answer) {
      ASSERT_TRUE(answer) << answer.error().message();
      EXPECT_EQ(answer->status, 200);
      // The checks below are about the error, which an answered request does not have.
      continue;
    }
    ASSERT_FALSE(answer);
    const base::Error& err = answer.error();
    // The agent's own error, not one of the HTTP exchange.
    const base::Error& agent_err = c.want_fallback_error ? err.cause() : err;
    // A TransportError would mean that the failure came from the HTTP exchange; the agent's
    // address in the message ties it to the agent instead.
    EXPECT_EQ(base::As<phttp::TransportError>(agent_err), nullptr) << agent_err.message();
    EXPECT_NE(agent_err.message().find(agent_down), std::string::npos) << agent_err.message();
    if (c.want_fallback_error) {
      // The combined message reads "error fallback to ADDRESS: ...; SSA error: ...", with the
      // fallback's failure first and the agent's full message last.
      EXPECT_TRUE(err.message().starts_with("error fallback to " + c.server_addr + ": ")) << err.message();
      EXPECT_TRUE(err.message().ends_with("; SSA error: " + agent_err.message())) << err.message();
    }
  }
}

// Once a request has gone out, the server may have acted on it, so a lost answer must not lead to
// a second sending. Agent and fallback server both work here, which leaves the sent request as the
// only thing that holds back a retry or a fallback.
TEST(SSADialTest, ARequestThatWentOutIsNeitherRepeatedNorHandedToTheFallback) {
  // The server takes the request and closes the connection without an answer.
  auto dropping = cloud::testing::PythonServer::Start("scripted_server.py", {"--answers", "drop"}, true);
  ASSERT_TRUE(dropping) << dropping.error().message();
  auto plain = cloud::testing::StartSServer({});
  ASSERT_TRUE(plain) << plain.error().message();
  auto agent = PythonAgent::Start(nlohmann::json::object());
  ASSERT_TRUE(agent) << agent.error().message();
  int pauses = 0;
  retry::ScopedRetryerConstructor counting(
      [&pauses] { return std::make_unique<retry::SSARetryer>(std::make_unique<CountingNoPause>(&pauses)); });
  auto opts = AgentAt((*agent)->address());
  auto dialer = std::make_shared<TLSDialer>();
  dialer->RootCAs = cloud::testing::TestCA().ca_pem;
  auto fallback = std::make_shared<FallbackOptions>();
  fallback->FallbackDialer = std::make_shared<FallbackDialer>(FallbackDialer{dialer, Loopback(plain->port)});
  opts->FallbackOpts = fallback;

  auto transport = NewTransport(NewSSADialTLSContextFunc(opts), Options());
  grpclog::LogCapture log(GPR_LOG_SEVERITY_INFO);
  auto answer = Get(*transport, (*dropping)->URL("/once"));
  ASSERT_FALSE(answer);
  const auto* detail = base::As<phttp::TransportError>(answer.error());
  ASSERT_NE(detail, nullptr) << answer.error().message();
  // This flag is what Attempt passes on in its Outcome; false tells the dial function that the
  // request may have reached the server.
  EXPECT_FALSE(detail->sent_nothing);
  EXPECT_EQ(pauses, 0);
  // The server's own log confirms from the other side that the request arrived exactly once.
  EXPECT_EQ((*dropping)->Log().size(), 1u);
  EXPECT_FALSE(Logged(log.lines(), "fall back to dial: "));
  EXPECT_FALSE(Logged(log.lines(), "error dialing with SSA to "));
}

// A driver that runs one TLS handshake to `port` with the context `configure` sets up.
class HandshakeDriver final : public DialDriver {
 public:
  explicit HandshakeDriver(int port) : port_(port) {}
  Outcome Attempt(ConfigureTLS configure) override {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    // The address given here is a placeholder: the server name that the agent sees must come from
    // the address passed to the dial function.
    base::Error err = configure("unused", ctx);
    if (!err) {
      namespace os = base::os;
      const os::SocketResult<os::SocketHandle> fd = os::OpenSocket(os::SocketFamily::kIPv4, os::SocketType::kStream);
      SSL* ssl = SSL_new(ctx);
      // OpenSSL names a socket by an int, a Windows SOCKET too: its handle values fit.
      if (!fd || os::Connect(*fd, os::SocketAddress::LoopbackIPv4(static_cast<std::uint16_t>(port_))) ||
          SSL_set_fd(ssl, static_cast<int>(*fd)) != 1 || SSL_connect(ssl) != 1) {
        err = base::Error("handshake failed");
      }
      SSL_free(ssl);
      // SSL_set_fd leaves the socket to the caller, so SSL_free does not close it.
      if (fd) (void)os::CloseSocket(*fd);
    }
    SSL_CTX_free(ctx);
    // Reports that nothing was sent whatever the result, as no HTTP request is involved; a failed
    // handshake may thus be retried.
    return Outcome{err, true};
  }
  // Returns an error so that a dial which wrongly falls back cannot pass for a success.
  base::Error Fallback(const TLSDialer&, const std::string&) override { return base::Error("no fallback here"); }

 private:
  int port_;
};

// Covers how the dial function derives the name: a port is cut off, an address without one is
// taken whole, and the brackets of an IPv6 host go, so "[::1]:443" becomes "::1".
TEST(SSADialTest, ServerNameIsTheAddressHostOrTheWholeAddress) {
  HandshakeDriver unused(1);
  EXPECT_EQ(NewSSADialTLSContextFunc(nullptr)(base::Background(), "tcp", "h:1", unused).message(), "opts must be non-nil");

  auto sserver = cloud::testing::StartSServer({});
  ASSERT_TRUE(sserver) << sserver.error().message();
  const struct {
    std::string address, want_name;
  } cases[] = {{"storage.example:443", "storage.example"}, {"storage.example", "storage.example"}, {"[::1]:443", "::1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    // A new agent for each case starts with an empty request list, so index 1 below belongs to
    // this dial.
    auto agent = PythonAgent::Start(nlohmann::json::object());
    ASSERT_TRUE(agent) << agent.error().message();
    HandshakeDriver driver(sserver->port);
    base::Error err = NewSSADialTLSContextFunc(AgentAt((*agent)->address()))(base::Background(), "tcp", c.address, driver);
    EXPECT_FALSE(err) << err.message();
    auto requests = (*agent)->Requests();
    ASSERT_GE(requests.size(), 2u);
    // Index 0 is the request for the configuration; the validation of the server's chain comes
    // next and carries the name.
    EXPECT_EQ(requests[1].validate_peer_certificate_chain_req().server_peer().server_hostname(), c.want_name);
  }
}

}  // namespace
}  // namespace cloud::transport::ssa::httpdial
