// The settings of the HTTP transports that the API-client support builds itself: the base
// transport of the authenticated HTTP client and the token client of mutual-TLS token requests.
// Thread-safe; ScopedTransportDefaults is for tests only.
#pragma once

#include <memory>

#include "base/context.h"
#include "cloud/platform/http/client.h"
#include "cloud/platform/http/transport.h"

namespace cloud::transport::internal {

// The settings a new transport starts from: those of the platform's default transport, with up
// to 100 idle connections per host (the pool bounds its idle connections only in all, 100, so
// one host may hold all of them). The default transport offers HTTP/2 to TLS servers, reads
// HTTPS_PROXY, HTTP_PROXY and NO_PROXY in upper and lower case, keeps TCP connections alive
// every 30 seconds and closes idle ones after 90 seconds. Its
// 30-second connect budget and 10-second TLS budget make one limit on TCP connect and TLS
// handshake together, since libcurl times both as one connect phase. There is no expect-continue
// wait: the transport never sends "Expect: 100-continue".
//
// libcurl has no read-idle health check of HTTP/2 connections (a ping after 31 seconds without a
// frame): a dead connection shows when a request on it fails, and a new one is opened after.
platform::http::TransportOptions FallbackTransportOptions();

// The HTTP client that a construction's token requests go through when nothing else decides,
// named by its context (null when the context names none, or the client is gone). The context
// does not keep the client alive: requests run under that context, and a client owned by it
// could then be released on its own transport's thread. The caller keeps the client.
base::ContextPtr WithHTTPClient(base::ContextPtr ctx, std::shared_ptr<const platform::http::Client> client);
std::shared_ptr<const platform::http::Client> HTTPClientFromContext(const base::ContextPtr& ctx);

// For tests: while it lives, FallbackTransportOptions starts from `options` (for example a
// transport that trusts a test CA and uses no proxy) instead of the default transport's.
// REQUIRES: made and destroyed in nesting order, while no client is being built.
class ScopedTransportDefaults {
 public:
  explicit ScopedTransportDefaults(platform::http::TransportOptions options);
  ~ScopedTransportDefaults();
  ScopedTransportDefaults(const ScopedTransportDefaults&) = delete;
  ScopedTransportDefaults& operator=(const ScopedTransportDefaults&) = delete;

 private:
  std::shared_ptr<const platform::http::TransportOptions> previous_;
};

}  // namespace cloud::transport::internal
