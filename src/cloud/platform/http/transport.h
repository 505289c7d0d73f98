// Transport: the RoundTripper that talks to servers, over libcurl.
//
// It owns a pool of connections (kept alive and reused across requests, several requests
// multiplexed on one HTTP/2 connection), offers HTTP/2 to TLS servers by ALPN and speaks
// HTTP/1.1 otherwise, takes its proxy from a ProxyFunc (by default the environment, never for
// loopback hosts), verifies every server's certificate and name (never switched off), trusts
// either the system's CAs or exactly a given CA set, and asks a hook for a client certificate
// during each TLS handshake whose server wants one. A TLS-context hook may set up each new
// connection's TLS itself (a chain verifier of its own then judges the server's chain; the
// name is still checked against the URL's host).
//
// It sends exactly the request's header fields: it adds no Accept, Expect, Content-Type,
// User-Agent or Accept-Encoding, follows no redirect and decodes no body. A header field name
// or value with CR, LF or NUL fails the request before any connection is made, naming the
// field, never its value. A request waits for its answer and its body while watching its
// context and stops soon after the context ends, with the context's own error.
//
// One background thread per Transport (started by its first request) drives the transfers,
// except that a response body that is the only transfer in flight is driven by its reader from
// inside its reads; RoundTrip and the bodies it returns may be used from any threads. Destroying
// the Transport ends idle connections; bodies still open keep what they need alive.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "cloud/platform/http/round_tripper.h"
#include "cloud/platform/url/url.h"
#include "crypto/delegated_key.h"
#include "crypto/keys.h"
#include "crypto/x509.h"

struct ssl_ctx_st;

namespace cloud::platform::http {

// What a TLS client presents when a server asks for a certificate.
struct ClientCertificate {
  // Leaf first, then its intermediates; empty: present no certificate.
  std::vector<crypto::Certificate> chain;
  // The leaf's key: one held here, or, when `key` is null, one whose signatures are made
  // elsewhere.
  std::shared_ptr<const crypto::PrivateKey> key;
  std::shared_ptr<const crypto::DelegatedKey> delegated_key;
};
// Asked during each handshake whose server requests a client certificate, on the transport's
// thread; an error aborts that handshake and becomes the cause of the request's error.
using ClientCertificateFunc = std::function<base::Result<ClientCertificate>()>;

// Called for each new TLS connection, on the transport's thread, after the transport's own TLS
// settings and before the handshake, with the request's context, the address the connection is
// for ("host:port" of the URL) and the connection's OpenSSL context (it serves this connection
// alone): the hook may change that context. An error aborts the handshake and becomes the cause
// of the request's error.
using TLSContextFunc =
    std::function<base::Error(const base::ContextPtr& ctx, const std::string& address, ssl_ctx_st* ssl_ctx)>;

// The proxy for a request, or nullopt to connect directly.
using ProxyFunc = std::function<base::Result<std::optional<url::URL>>(const Request&)>;

// Proxy settings as the usual environment variables give them.
struct ProxyConfig {
  std::string http_proxy{};   // for http requests
  std::string https_proxy{};  // for https requests
  // Comma-separated: "*", host names (a leading "." or "*." is allowed; a name also matches its
  // subdomains), IP addresses, CIDR ranges, each optionally with ":port".
  std::string no_proxy{};
  // Running as a CGI program (REQUEST_METHOD is set): http_proxy is then ignored, since a
  // client's "Proxy:" header would have set it.
  bool cgi = false;
};
// HTTPS_PROXY, HTTP_PROXY and NO_PROXY, each also in lower case (upper case first), and whether
// REQUEST_METHOD is set; read at each call.
ProxyConfig ProxyConfigFromEnvironment();
// The proxy `config` chooses for `target`: none for a loopback host ("localhost", 127.0.0.0/8,
// ::1), for a NO_PROXY match, or when the scheme's proxy is empty. A proxy address without a
// scheme is an http proxy ("proxy.invalid:3128").
base::Result<std::optional<url::URL>> ProxyFor(const ProxyConfig& config, const url::URL& target);
// ProxyFor with the environment read at each request.
ProxyFunc ProxyFromEnvironment();
ProxyFunc ProxyFromConfig(ProxyConfig config);

struct TransportOptions {
  // Null: always connect directly.
  ProxyFunc proxy = ProxyFromEnvironment();
  // TCP connect, and then the TLS handshake; zero: libcurl's own limit.
  base::Duration connect_timeout = std::chrono::seconds(30);
  base::Duration tls_handshake_timeout = std::chrono::seconds(10);
  // TCP keep-alive probe period; zero: no keep-alive probes.
  base::Duration keep_alive = std::chrono::seconds(30);
  // Connections kept open for reuse, in all; idle ones are closed after idle_conn_timeout
  // (zero: kept until the pool is full).
  int max_idle_conns = 100;
  // Accepted for callers that tune it; the pool bounds idle connections in all only.
  int max_idle_conns_per_host = 2;
  // Connections open at once to one host; zero: no limit.
  int max_conns_per_host = 0;
  base::Duration idle_conn_timeout = std::chrono::seconds(90);
  // Offer HTTP/2 by ALPN to TLS servers (plain-text connections are always HTTP/1.1).
  bool force_attempt_http2 = true;
  // Set: only these PEM certificates are trusted as roots (empty trusts nothing). Unset: the
  // deployment's roots when it names its own (cloud/deployment), else the system's trusted roots
  // (cloud/platform/roots).
  std::optional<std::string> root_cas_pem{};
  // Null: no client certificate is ever presented.
  ClientCertificateFunc client_certificate{};
  // Set: each new TLS connection runs it, and TLS sessions are never resumed, so that every
  // connection makes a full handshake with the hook's settings. The server's name is still
  // checked against the URL's host.
  TLSContextFunc tls_context{};
  // Set ("host:port", "[v6]:port"): every connection goes to this address instead of the URL's
  // host and port; the TLS server name and the name check stay the URL's host.
  std::string connect_to{};
};

class Transport final : public RoundTripper {
 public:
  explicit Transport(TransportOptions options = {});
  ~Transport() override;
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  base::Result<Response> RoundTrip(const Request& req) override;
  // Closes the pooled connections once no request is in flight on this transport.
  void CloseIdleConnections() override;
  const TransportOptions& options() const { return options_; }
  // A new transport with the same options and a pool of its own.
  std::shared_ptr<Transport> Clone() const;

  class Impl;

 private:
  TransportOptions options_;
  std::shared_ptr<Impl> impl_;
};

// The process-wide transport with the default options (never destroyed).
const std::shared_ptr<Transport>& DefaultTransport();

}  // namespace cloud::platform::http
