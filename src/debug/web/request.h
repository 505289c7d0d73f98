// Request: one request to a page, as the page server hands it to a handler.
//
// A plain value; a handler may read it from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "cloud/platform/http/header.h"
#include "cloud/platform/url/url.h"

namespace debug::web {

struct Request {
  std::string method;                  // "GET", "POST", ...
  cloud::platform::url::URL url;       // the request target
  cloud::platform::url::Values form;   // a form body's values, then the query's
  std::string remote_addr;             // the peer as "host:port" ("[v6 address]:port")
  cloud::platform::http::Header header;

  // The first value of `key` in the form, "" when there is none.
  std::string FormValue(std::string_view key) const { return form.Get(key); }
};

// The request for what a server read: the method, the request target (an absolute path or an
// absolute URL), the header fields, the body and the peer's address. The form holds, for a body
// of type "application/x-www-form-urlencoded", the body's pairs, then the query's (so a posted
// value comes first).
// Fails on a target that is no request URI and on a query or form body that does not parse
// (a bad escape, a ";" separator), with the parser's error.
base::Result<Request> NewRequest(std::string method, std::string_view target, cloud::platform::http::Header header,
                                 std::string_view body, std::string remote_addr);

// The host of a remote address "host:port" or "[host]:port" (the brackets removed); nullopt for
// any other form.
std::optional<std::string_view> HostOf(std::string_view hostport);

}  // namespace debug::web
