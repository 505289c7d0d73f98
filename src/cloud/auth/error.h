// Error: the detail of a failed token request. It keeps what the token endpoint answered (status,
// headers, the body as read) and the OAuth 2.0 error fields of the answer when there were any.
//
// Found on an error with base::As<auth::Error>(err); its Temporary answer reaches
// base::IsTemporary. Immutable once made; any thread.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "cloud/platform/http/header.h"
#include "cloud/platform/http/request.h"

namespace cloud::auth {

struct Error : base::ErrorDetail, base::TemporaryDetail {
  // The token endpoint's response without its body stream.
  struct Response {
    int status_code = 0;
    // "400 Bad Request".
    std::string status{};
    platform::http::Header header{};
  };
  // Absent when there was no response.
  std::optional<Response> response;
  // The response body as read (at most 1 MiB).
  std::string body;
  // The response's "error", "error_description" and "error_uri", when the endpoint sent them.
  std::string code;
  std::string description;
  std::string uri;

  // With a code: `auth: "<code>"`, then ` "<description>"` and ` "<uri>"` for those not empty.
  // Without: "auth: cannot fetch token: <status code>\nResponse: <body>", status 0 when there
  // was no response.
  std::string Message() const;
  // True for a response with status 408, 429, 500 or 503.
  bool Temporary() const override;
};

// The status, reason and headers of `resp`.
Error::Response ResponseOf(const platform::http::Response& resp);

// An error with `detail`, its Message as text, wrapping `cause` (may be empty).
base::Error MakeError(Error detail, base::Error cause = base::Error());

}  // namespace cloud::auth
