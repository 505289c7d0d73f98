/*
 * Builds a Request from the parts a server read, and splits peer addresses. NewRequest parses the
 * target, then adds the body's pairs and the query's to one form through AddPairs; the first
 * failure ends it without a partial request.
 */
#include "debug/web/request.h"

#include <utility>

#include "base/strings.h"

namespace debug::web {

namespace url = cloud::platform::url;

namespace {

bool IsFormBody(const cloud::platform::http::Header& header) {
  const std::string type = header.Get("Content-Type");
  // Parameters such as "; charset=utf-8" are cut off before comparing. Without a ";" find gives
  // npos and substr keeps the whole value.
  return base::AsciiLower(base::TrimSpace(std::string_view(type).substr(0, type.find(';')))) == "application/x-www-form-urlencoded";
}

base::Error AddPairs(std::string_view text, url::Values& form) {
  base::Result<url::Values> pairs = url::ParseQuery(text);
  if (!pairs) return pairs.error();
  for (const auto& [key, values] : pairs->map()) {
    for (const std::string& v : values) form.Add(key, v);
  }
  return base::Error();
}

}  // namespace

base::Result<Request> NewRequest(std::string method, std::string_view target, cloud::platform::http::Header header,
                                 std::string_view body, std::string remote_addr) {
  base::Result<url::URL> u = url::ParseRequestURI(target);
  if (!u) return base::Fail(u.error());
  Request r{.method = std::move(method), .url = *std::move(u), .form = {}, .remote_addr = std::move(remote_addr),
            .header = std::move(header)};
  // Reads r.header, since the header parameter has been moved from.
  if (IsFormBody(r.header)) {
    if (base::Error err = AddPairs(body, r.form)) return base::Fail(err);
  }
  if (base::Error err = AddPairs(r.url.raw_query, r.form)) return base::Fail(err);
  return r;
}

std::optional<std::string_view> HostOf(std::string_view hostport) {
  // The last colon starts the port: "[::1]:80" gives "::1", while "::1:80" leaves an unbracketed
  // "::1" and is refused.
  const std::size_t colon = hostport.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = hostport.substr(0, colon);
  if (host.starts_with("[")) {
    if (!host.ends_with("]")) return std::nullopt;
    host = host.substr(1, host.size() - 2);
  } else if (host.find_first_of(":[]") != std::string_view::npos) {
    return std::nullopt;
  }
  // Points into hostport's text, and is empty rather than nullopt for ":80".
  return host;
}

}  // namespace debug::web
