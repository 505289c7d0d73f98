/*
 * Adds a token to outgoing requests and hands them to the layer below. RoundTrip checks the URL
 * first, then asks the source, and only then copies and sends, so a refused request costs no
 * token.
 */
#include "cloud/platform/oauth2/transport.h"

#include <utility>

#include "base/format.h"
#include "cloud/platform/http/transport.h"
#include "cloud/platform/url/url.h"

namespace cloud::platform::oauth2 {

Transport::Transport(TokenSourcePtr source, std::shared_ptr<http::RoundTripper> base)
    : source_(std::move(source)), base_(base ? std::move(base) : http::DefaultTransport()) {}

base::Result<http::Response> Transport::RoundTrip(const http::Request& req) {
  if (!url::KeepsSecrets(req.url)) {
    // The base layer never sees this request, so its body is closed here.
    if (req.body) (void)req.body->Close();
    return base::Fail(base::Errorf("oauth2: a bearer token is sent only over https or to a loopback host, not in clear to %q",
                                   req.url.host));
  }
  auto token = source_->Token();
  if (!token.has_value()) return base::Fail(token.error());
  // The header goes on a copy because the caller's request is const and may be reused.
  http::Request authenticated = req;
  token->SetAuthHeader(authenticated);
  return base_->RoundTrip(authenticated);
}

std::shared_ptr<const http::Client> NewClient(TokenSourcePtr source, std::shared_ptr<const http::Client> base) {
  if (!base) base = std::make_shared<const http::Client>(http::DefaultTransport());
  // The null base was replaced above, so even without a source the caller gets a usable client.
  if (!source) return base;
  return std::make_shared<const http::Client>(std::make_shared<Transport>(std::move(source), base->transport()),
                                              base->timeout());
}

}  // namespace cloud::platform::oauth2
