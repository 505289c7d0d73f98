/*
 * Builds the errors that token fetches report. ResponseOf copies the status and headers of an HTTP
 * response, and MakeError redacts the texts, renders the message from them and attaches the detail
 * so callers can recover it by type.
 */
#include "cloud/auth/error.h"

#include <memory>

#include "base/format.h"
#include "cloud/transport/hurm/internallog/redact.h"

namespace cloud::auth {

std::string Error::Message() const {
  // Without a code the status and body are all there is to show; a missing response prints as 0.
  // Code "invalid_grant" with description "nope" gives: auth: "invalid_grant" "nope".
  if (code.empty()) {
    return base::Sprintf("auth: cannot fetch token: %v\nResponse: %s", response ? response->status_code : 0, body);
  }
  std::string out = base::Sprintf("auth: %q", code);
  if (!description.empty()) out += base::Sprintf(" %q", description);
  if (!uri.empty()) out += base::Sprintf(" %q", uri);
  return out;
}

bool Error::Temporary() const {
  // Without a response there is no status to judge by, so the error counts as permanent.
  if (!response) return false;
  switch (response->status_code) {
    case 408:
    case 429:
    case 500:
    case 503:
      return true;
    default:
      return false;
  }
}

Error::Response ResponseOf(const platform::http::Response& resp) {
  return Error::Response{resp.status_code, resp.status, resp.header};
}

base::Error MakeError(Error detail, base::Error cause) {
  namespace internallog = transport::hurm::internallog;
  // Redaction must come before Message, which copies these fields into the text.
  detail.body = internallog::Redact(detail.body);
  detail.code = internallog::Redact(detail.code);
  detail.description = internallog::Redact(detail.description);
  detail.uri = internallog::Redact(detail.uri);
  std::string message = detail.Message();
  return base::Error::WithDetail(std::move(message), std::make_shared<const Error>(std::move(detail)), std::move(cause));
}

}  // namespace cloud::auth
