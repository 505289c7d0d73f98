/*
 * Puts an API key into the query of a copied request and passes the copy to the next transport,
 * which is the given one or else the platform default. Both public methods pick that transport
 * through Next on each call.
 */
#include "cloud/transport/halvaneapi/transport/transport.h"

#include "cloud/platform/http/transport.h"
#include "cloud/platform/url/url.h"
#include "cloud/transport/hurm/internallog/redact.h"

namespace cloud::transport::halvaneapi::transport {
namespace http = platform::http;

namespace {

std::shared_ptr<http::RoundTripper> Next(const std::shared_ptr<http::RoundTripper>& given) {
  if (given) return given;
  return http::DefaultTransport();
}

}  // namespace

base::Result<http::Response> APIKey::RoundTrip(const http::Request& req) {
  std::shared_ptr<http::RoundTripper> next = Next(Transport);
  if (!next) return base::Fail(base::Error("halvaneapi/transport: no Transport specified or available"));
  ::cloud::transport::hurm::internallog::RememberSecret(Key);
  http::Request copy = req;
  platform::url::Values query = copy.url.Query();
  query.Set("key", Key);
  // Encoding escapes the key, so "k&1" is sent as "k%261" and cannot split into two parameters.
  copy.url.raw_query = query.Encode();
  return next->RoundTrip(copy);
}

void APIKey::CloseIdleConnections() {
  if (std::shared_ptr<http::RoundTripper> next = Next(Transport)) next->CloseIdleConnections();
}

}  // namespace cloud::transport::halvaneapi::transport
