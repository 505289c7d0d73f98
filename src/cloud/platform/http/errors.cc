/*
 * Builds the error for a failed exchange, with the same facts in its text and in a typed detail.
 * The URL is masked before it is stored, and the text is made from the stored copy, so neither
 * holds the raw one.
 */
#include "cloud/platform/http/errors.h"

#include <cctype>
#include <memory>

#include "base/format.h"
#include "cloud/platform/url/url.h"

namespace cloud::platform::http {

base::Error MakeTransportError(std::string_view method, std::string_view raw_url, std::string what, base::Error cause,
                               int curl_code, bool timeout, bool temporary, bool sent_nothing) {
  auto detail = std::make_shared<TransportError>();
  std::string op(method);
  // "POST" and "post" both become "Post".
  for (std::size_t i = 0; i < op.size(); ++i) {
    auto c = static_cast<unsigned char>(op[i]);
    op[i] = static_cast<char>(i == 0 ? std::toupper(c) : std::tolower(c));
  }
  detail->op = op;
  detail->url = url::Redact(raw_url);
  detail->what = std::move(what);
  detail->curl_code = curl_code;
  detail->timeout = timeout;
  detail->temporary = temporary;
  detail->sent_nothing = sent_nothing;
  // Formatted first, because the return below moves the detail away.
  std::string text = base::Sprintf("%s %q: %s", detail->op, detail->url, detail->what);
  return base::Error::WithDetail(std::move(text), std::move(detail), std::move(cause));
}

}  // namespace cloud::platform::http
