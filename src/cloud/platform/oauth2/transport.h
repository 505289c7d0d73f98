// Transport: an HTTP layer that authenticates every request with a token of a TokenSource, and
// NewClient, an HTTP client built on it.
//
// Each request takes a token from the source when it is sent (a reusing source keeps that
// cheap); a failure to get one is returned and nothing is sent. A token travels only over https
// or, in plain http, to a loopback host: any other request fails before a token is asked for. Thread-safe as the source and
// the base layer are.
#pragma once

#include <memory>

#include "cloud/platform/http/client.h"
#include "cloud/platform/http/round_tripper.h"
#include "cloud/platform/oauth2/oauth2.h"

namespace cloud::platform::oauth2 {

class Transport final : public http::RoundTripper {
 public:
  // REQUIRES: `source` is not null. A null `base` is the default HTTP transport.
  Transport(TokenSourcePtr source, std::shared_ptr<http::RoundTripper> base);

  // A copy of `req` with "Authorization" set to the token's type and value, sent through the
  // base layer; the token source's error, unchanged, without sending. A request that would carry
  // the token in clear (url::KeepsSecrets is false) is not sent: "oauth2: a bearer token is sent
  // only over https or to a loopback host, not in clear to "<host>"".
  base::Result<http::Response> RoundTrip(const http::Request& req) override;
  void CloseIdleConnections() override { base_->CloseIdleConnections(); }

  const TokenSourcePtr& source() const { return source_; }

 private:
  const TokenSourcePtr source_;
  const std::shared_ptr<http::RoundTripper> base_;
};

// A client whose requests go through a Transport over `base`'s round tripper, keeping its
// time-out. A null `base` is a client on the default HTTP transport. With a null `source`,
// `base` itself (or that default client) comes back.
std::shared_ptr<const http::Client> NewClient(TokenSourcePtr source,
                                              std::shared_ptr<const http::Client> base = nullptr);

}  // namespace cloud::platform::oauth2
