// raw: the object-storage service's JSON API as generated clients offer it: the service object
// over an HTTP client and an endpoint, and the calls built so far (the object get, answered as
// a media download of the object's bytes).
//
// A Service is immutable once made and may be shared by any threads; a call is a value built and
// run by one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "cloud/platform/http/client.h"
#include "cloud/storage/conditions.h"
#include "cloud/transport/gensupport/params.h"
#include "cloud/transport/option/option.h"

namespace cloud::storage::raw {

class Service {
 public:
  // The service over the HTTP client and the endpoint that `opts` give (WithHTTPClient and
  // WithEndpoint, as the object-storage client passes them); "raw: no HTTP client given" without
  // a client, "raw: no endpoint given" without an endpoint.
  static base::Result<std::shared_ptr<const Service>> New(std::span<const transport::option::ClientOptionPtr> opts);

  // The endpoint, ending in "/".
  std::string BasePath;
  std::string UserAgent;
  std::shared_ptr<const platform::http::Client> client;
};

// GET b/{bucket}/o/{object}: the object's bytes with "alt=media".
class ObjectsGetCall final : public ConditionedRequest {
 public:
  ObjectsGetCall(std::shared_ptr<const Service> s, std::string bucket, std::string object)
      : s_(std::move(s)), bucket_(std::move(bucket)), object_(std::move(object)) {}

  ObjectsGetCall& Projection(std::string_view p) { return param("projection", p); }
  ObjectsGetCall& UserProject(std::string_view p) { return param("userProject", p); }
  ObjectsGetCall& Generation(std::int64_t g) { return param("generation", std::to_string(g)); }
  ObjectsGetCall& Context(base::ContextPtr ctx) {
    ctx_ = std::move(ctx);
    return *this;
  }
  // The request's extra header fields (a Range, a customer key).
  platform::http::Header& Header() { return header_; }
  const transport::gensupport::URLParams& Params() const { return params_; }

  // Sends the request once (the caller retries) and gives the answer, whose body the caller
  // reads and closes; a status outside 2xx is the API error (body read, at most 1 MiB, and
  // closed).
  base::Result<platform::http::Response> Download();

  ConditionedRequestKind kind() const override { return ConditionedRequestKind::ObjectGet; }
  void setCondition(CondSetter setter, std::int64_t value) override;

 private:
  ObjectsGetCall& param(std::string_view name, std::string_view value) {
    params_.Set(name, value);
    return *this;
  }

  std::shared_ptr<const Service> s_;
  std::string bucket_;
  std::string object_;
  transport::gensupport::URLParams params_;
  platform::http::Header header_;
  base::ContextPtr ctx_;
};

}  // namespace cloud::storage::raw
