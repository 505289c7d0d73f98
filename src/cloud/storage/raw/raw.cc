/*
 * Builds the shared Service from client options and carries out an object get as a media download.
 * Query parameters, preconditions included, gather in params_ until Download copies them, fills
 * bucket and object into the path and sends one request. A call without a context runs on the
 * background one. On success the response is handed over with its body still open, so the caller
 * must close it.
 */
#include "cloud/storage/raw/raw.h"

#include <utility>

#include "cloud/transport/gensupport/send.h"
#include "cloud/transport/halvaneapi/error.h"
#include "cloud/transport/halvaneapi/halvaneapi.h"
#include "cloud/transport/internal/settings.h"

namespace cloud::storage::raw {
namespace http = platform::http;
namespace gensupport = transport::gensupport;
namespace halvaneapi = transport::halvaneapi;

base::Result<std::shared_ptr<const Service>> Service::New(std::span<const transport::option::ClientOptionPtr> opts) {
  const transport::internal::DialSettings ds = transport::option::ApplyOptions(opts);
  if (!ds.HTTPClient) return base::Fail(base::Error("raw: no HTTP client given"));
  if (ds.Endpoint.empty()) return base::Fail(base::Error("raw: no endpoint given"));
  auto s = std::make_shared<Service>();
  s->BasePath = ds.Endpoint;
  // Relative resolution replaces whatever follows the last slash, so "/storage/v1" with "b/x"
  // would give "/storage/b/x" and lose "v1"; the ending slash keeps it.
  if (!s->BasePath.ends_with('/')) s->BasePath.push_back('/');
  s->UserAgent = ds.UserAgent;
  s->client = ds.HTTPClient;
  return std::shared_ptr<const Service>(std::move(s));
}

void ObjectsGetCall::setCondition(CondSetter setter, std::int64_t value) {
  const std::string v = std::to_string(value);
  switch (setter) {
    case CondSetter::Generation:
      params_.Set("generation", v);
      break;
    case CondSetter::IfGenerationMatch:
      params_.Set("ifGenerationMatch", v);
      break;
    case CondSetter::IfGenerationNotMatch:
      params_.Set("ifGenerationNotMatch", v);
      break;
    case CondSetter::IfMetagenerationMatch:
      params_.Set("ifMetagenerationMatch", v);
      break;
    case CondSetter::IfMetagenerationNotMatch:
      params_.Set("ifMetagenerationNotMatch", v);
      break;
    default:
      break;  // not offered by an object get
  }
}

base::Result<http::Response> ObjectsGetCall::Download() {
  // Works on a copy, so that Params() keeps showing just what was set on the call and a repeated
  // Download starts from the same parameters.
  transport::gensupport::URLParams params = params_;
  params.Set("alt", "media");
  params.Set("prettyPrint", "false");
  base::Result<std::string> resolved = halvaneapi::ResolveRelative(s_->BasePath, "b/{bucket}/o/{object}");
  if (!resolved) return base::Fail(resolved.error());
  base::Result<platform::url::URL> u = platform::url::Parse(*resolved);
  if (!u) return base::Fail(u.error());
  // The names go in after parsing, so a "?" or "#" in an object name is not taken for the start of
  // a query or fragment.
  halvaneapi::Expand(*u, {{"bucket", bucket_}, {"object", object_}});
  u->raw_query = params.Encode();
  http::Request req;
  req.method = "GET";
  req.url = std::move(*u);
  req.header = gensupport::SetHeaders(s_->UserAgent, "", header_);
  gensupport::SendResult sent = gensupport::SendRequest(ctx_ ? ctx_ : base::Background(), s_->client.get(), req);
  if (sent.err) {
    if (sent.response && sent.response->body) (void)sent.response->body->Close();
    return base::Fail(sent.err);
  }
  http::Response res = std::move(*sent.response);
  if (base::Error err = halvaneapi::CheckMediaResponse(res)) {
    (void)res.body->Close();
    return base::Fail(err);
  }
  return res;
}

}  // namespace cloud::storage::raw
