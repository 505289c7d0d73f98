/*
 * Sends requests through a shared round tripper and bounds each exchange by an optional time-out.
 * Get, Head and Post build a request, return its error if that fails, and hand it to Do; PostForm
 * goes through Post. Do derives a context with the deadline and ties its cancel function to the
 * response body.
 */
#include "cloud/platform/http/client.h"

#include <utility>

namespace cloud::platform::http {

Client::Client(std::shared_ptr<RoundTripper> transport, base::Duration timeout)
    : transport_(std::move(transport)), timeout_(timeout) {}

base::Result<Response> Client::Do(const Request& req) const {
  // Zero or negative: the request goes out as it is, bound only by its own context.
  if (timeout_ <= base::Duration::zero()) return transport_->RoundTrip(req);
  auto [ctx, cancel] = base::WithTimeout(req.ctx ? req.ctx : base::Background(), timeout_);
  auto resp = transport_->RoundTrip(req.WithContext(ctx));
  if (!resp) {
    // A failed exchange has no body to carry the cancel function, so the context is released here.
    cancel();
    return resp;
  }
  // The time-out ends with the body.
  resp->body = WithCloseFunc(std::move(resp->body), cancel);
  return resp;
}

base::Result<Response> Client::Get(base::ContextPtr ctx, std::string_view raw_url) const {
  auto req = NewRequest(std::move(ctx), "GET", raw_url);
  if (!req) return base::Fail(req.error());
  return Do(*req);
}

base::Result<Response> Client::Head(base::ContextPtr ctx, std::string_view raw_url) const {
  auto req = NewRequest(std::move(ctx), "HEAD", raw_url);
  if (!req) return base::Fail(req.error());
  return Do(*req);
}

base::Result<Response> Client::Post(base::ContextPtr ctx, std::string_view raw_url, std::string_view content_type,
                                    std::string body) const {
  auto req = NewRequest(std::move(ctx), "POST", raw_url, std::move(body));
  if (!req) return base::Fail(req.error());
  if (!content_type.empty()) req->header.Set("Content-Type", content_type);
  return Do(*req);
}

base::Result<Response> Client::PostForm(base::ContextPtr ctx, std::string_view raw_url, const url::Values& form) const {
  return Post(std::move(ctx), raw_url, "application/x-www-form-urlencoded", form.Encode());
}

}  // namespace cloud::platform::http
