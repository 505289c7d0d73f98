// The errors of HTTP exchanges and how callers classify them.
//
// A RoundTrip or body Read ends with one of:
//  - the request context's own error, base::kErrCanceled or base::kErrDeadlineExceeded itself
//    (so status::Canonical gives CANCELLED and DEADLINE_EXCEEDED);
//  - base::kErrUnexpectedEOF itself, for a body cut short of its announced length;
//  - kErrClosed, for a read of a body already closed;
//  - an error with a TransportError detail for everything else: "Get "<url>": <what failed>",
//    the URL masked (url::Redact), the system error (base::SystemError) as cause when known.
// Pure data and pure functions; any thread.
#pragma once

#include <string>

#include "base/error.h"

namespace cloud::platform::http {

inline constexpr base::Sentinel kErrClosed{"use of closed network connection"};

struct TransportError : base::ErrorDetail, base::TemporaryDetail {
  // The request's method in the form "Get", "Post".
  std::string op;
  // The request URL, masked.
  std::string url;
  // What failed, in lower case: "dial tcp 127.0.0.1:9: connection refused",
  // "read: connection reset by peer", "lookup h.invalid: no such host", "tls: ...".
  std::string what;
  // The libcurl result code (CURLcode), 0 when the request failed before libcurl saw it.
  int curl_code = 0;
  bool timeout = false;
  bool temporary = false;
  // The exchange failed before any byte of the request went out (while connecting or during
  // the TLS handshake), so it may be sent again; false when that is not known.
  bool sent_nothing = false;

  bool Timeout() const override { return timeout; }
  bool Temporary() const override { return timeout || temporary; }
};

// "Get "<masked url>": <what>" with a TransportError detail and `cause` (may be empty).
base::Error MakeTransportError(std::string_view method, std::string_view raw_url, std::string what,
                               base::Error cause = {}, int curl_code = 0, bool timeout = false,
                               bool temporary = false, bool sent_nothing = false);

// The operating system's view of a connection failure worth retrying: along the chain, a system
// error ECONNREFUSED or ECONNRESET. Always false on Windows, where those surface otherwise.
bool IsConnectionError(const base::Error& err);

// Along the chain, a transport failure because the server's certificate was refused here (its
// chain, or the name the request asked for): asked again, the same server shows the same one.
bool IsCertificateRefused(const base::Error& err);

}  // namespace cloud::platform::http
