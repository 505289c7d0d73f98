// Client: a RoundTripper and a time-out that covers the whole exchange, reading the response
// body included. It follows no redirect: a 3xx comes back as the response.
//
// A Client is immutable and may be used by any number of threads at once; copies share the
// round tripper (and so its connections).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "cloud/platform/http/request.h"
#include "cloud/platform/http/round_tripper.h"
#include "cloud/platform/url/url.h"

namespace cloud::platform::http {

class Client {
 public:
  // REQUIRES: `transport` is not null. A zero `timeout` means none beyond the request context.
  explicit Client(std::shared_ptr<RoundTripper> transport, base::Duration timeout = base::Duration::zero());

  // Sends `req` through the round tripper under the time-out (measured on the request context's
  // clock). On success the caller reads and closes the response body; the time-out keeps
  // running until then.
  base::Result<Response> Do(const Request& req) const;
  base::Result<Response> Get(base::ContextPtr ctx, std::string_view raw_url) const;
  base::Result<Response> Head(base::ContextPtr ctx, std::string_view raw_url) const;
  // A POST of `body` with the Content-Type `content_type` (none when empty).
  base::Result<Response> Post(base::ContextPtr ctx, std::string_view raw_url, std::string_view content_type,
                              std::string body) const;
  // A POST of the encoded form, Content-Type "application/x-www-form-urlencoded".
  base::Result<Response> PostForm(base::ContextPtr ctx, std::string_view raw_url, const url::Values& form) const;

  void CloseIdleConnections() const { transport_->CloseIdleConnections(); }
  const std::shared_ptr<RoundTripper>& transport() const { return transport_; }
  base::Duration timeout() const { return timeout_; }

 private:
  std::shared_ptr<RoundTripper> transport_;
  base::Duration timeout_;
};

}  // namespace cloud::platform::http
