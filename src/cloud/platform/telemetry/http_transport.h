// The HTTP telemetry wrapper: a RoundTripper layer that gives each request a client span on the
// process-wide tracer provider and carries it in the request's context for the layers beneath.
// With no exporter installed the spans record nothing and the layer only passes requests on.
//
// Safe for concurrent use, as its base must be.
#pragma once

#include <memory>
#include <vector>

#include "cloud/platform/http/round_tripper.h"
#include "cloud/platform/telemetry/telemetry.h"

namespace cloud::platform::telemetry {

struct HTTPTransportOptions {
  // Attributes every client span starts with.
  std::vector<Attribute> span_start_attributes;
};

// Wraps `base`: each round trip runs inside a span named "HTTP <method>" with the start
// attributes, "http.request.method" and "url.full" (credentials masked); the response's
// "http.response.status_code" is added, and a transport error or a status of 400 or above
// sets the error status. The span ends when the response body is closed (or dropped unclosed),
// or when the round trip returns without a body.
std::shared_ptr<http::RoundTripper> NewHTTPTransport(std::shared_ptr<http::RoundTripper> base,
                                                     HTTPTransportOptions options = {});

}  // namespace cloud::platform::telemetry
