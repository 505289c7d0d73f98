// Request and Response: one HTTP exchange as a RoundTripper sees it.
//
// A Request is a value: layers that add headers or query parameters copy it and change the copy
// (the body stream is shared by the copies, since it can be read only once). A Response owns its
// body stream; the caller reads it and must Close it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "cloud/platform/http/body.h"
#include "cloud/platform/http/header.h"
#include "cloud/platform/url/url.h"

namespace cloud::platform::http {

struct Request {
  std::string method = "GET";
  url::URL url;
  // Exactly the fields sent: nothing else is added beyond Host, Content-Length (or
  // Transfer-Encoding) and what a proxy or the client's own authentication needs.
  Header header;
  // Null: no body.
  std::shared_ptr<Body> body;
  // The body's length in bytes; -1 when unknown (then sent chunked over HTTP/1.1).
  std::int64_t content_length = 0;
  // A fresh copy of the body, for a layer that sends the request again; null when the body
  // cannot be sent twice.
  std::function<base::Result<std::unique_ptr<Body>>()> get_body;
  // The Host to send instead of url.host ("" keeps url.host).
  std::string host;
  // The request's deadline and cancellation; they also cover reading the response body.
  base::ContextPtr ctx = base::Background();

  // A shallow copy that carries `c` instead.
  Request WithContext(base::ContextPtr c) const;
  // Sets the body to these bytes, with their length and a get_body that copies them.
  void SetBody(std::string bytes);
};

// A request for `method` (a token; "" means GET) and `raw_url` (absolute, http or https) with
// `body` bytes (none when empty, except that the body of POST, PUT and PATCH is always set).
// Fails on a bad method or a URL that does not parse.
base::Result<Request> NewRequest(base::ContextPtr ctx, std::string_view method, std::string_view raw_url,
                                 std::string body = {});

struct Response {
  int status_code = 0;
  // The code and its standard reason phrase: "200 OK".
  std::string status;
  // "HTTP/1.1", "HTTP/2.0", "HTTP/1.0".
  std::string proto;
  int proto_major = 1;
  int proto_minor = 1;
  Header header;
  // From Content-Length; -1 when unknown.
  std::int64_t content_length = -1;
  // Never null in a response that a RoundTripper returns; empty for HEAD.
  std::unique_ptr<Body> body;
  // True when the transport decoded a compressed body itself (this client never does: a body
  // arrives as the server sent it).
  bool uncompressed = false;
};

// The standard reason phrase of `code` ("Not Found"), "" for a code without one.
std::string_view StatusText(int code);

}  // namespace cloud::platform::http
