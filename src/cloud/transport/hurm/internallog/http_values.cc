#include "cloud/transport/hurm/internallog/http_values.h"

#include <cctype>
#include <memory>

#include <nlohmann/json.hpp>

#include "cloud/platform/strictjson/strictjson.h"
#include "cloud/platform/url/url.h"

namespace cloud::transport::hurm::internallog {
namespace http = platform::http;
namespace url = platform::url;
using Json = nlohmann::ordered_json;

namespace {

std::string Fold(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c != '_') out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return out;
}

bool InFilter(std::string_view name, const PayloadFilter& filter) {
  const std::string folded = Fold(name);
  for (const std::string& f : filter.fields) {
    if (Fold(f) == folded) return true;
  }
  return false;
}

bool MaskMember(std::string_view name, const PayloadFilter& filter) {
  return IsCredentialMember(name) || InFilter(name, filter);
}

void MaskJSON(Json& j, const PayloadFilter& filter) {
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it) {
      if (MaskMember(it.key(), filter)) {
        it.value() = kRedacted;
      } else {
        MaskJSON(it.value(), filter);
      }
    }
  } else if (j.is_array()) {
    for (Json& e : j) MaskJSON(e, filter);
  }
}

// A form ("k=v&k2=v2") with the values of credential fields masked; text that holds no field
// passes unchanged.
std::string MaskForm(std::string_view text, const PayloadFilter& filter) {
  std::string out;
  while (true) {
    const std::size_t amp = text.find('&');
    const std::string_view pair = text.substr(0, amp);
    const std::size_t eq = pair.find('=');
    if (eq != std::string_view::npos) {
      const std::string_view key = pair.substr(0, eq);
      auto decoded = url::QueryUnescape(key);
      const std::string name = decoded ? *decoded : std::string(key);
      if (url::IsCredentialKey(name) || InFilter(name, filter)) {
        out.append(key).append("=").append(kRedacted);
      } else {
        out.append(pair);
      }
    } else {
      out.append(pair);
    }
    if (amp == std::string_view::npos) break;
    out.push_back('&');
    text.remove_prefix(amp + 1);
  }
  return out;
}

std::vector<Attr> HeaderAttrs(const http::Header& header) {
  std::vector<Attr> out;
  for (const auto& [name, values] : header) {
    std::string joined;
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i) joined.push_back(',');
      joined += values[i];
    }
    out.push_back(StringAttr(name, IsCredentialHeader(name) ? std::string(kRedacted) : joined));
  }
  return out;
}

}  // namespace

bool IsCredentialHeader(std::string_view name) {
  const std::string n = Fold(name);
  return n == "authorization" || n == "proxy-authorization" || n == "x-hlvn-api-key" ||
         n == "x-aws-ec2-metadata-token" || n.ends_with("encryption-key");
}

bool IsCredentialMember(std::string_view name) {
  // The form and query rules without the names that are only credentials there.
  const std::string n = Fold(name);
  if (n == "key" || n == "code" || n == "codeverifier") return false;
  return url::IsCredentialKey(name);
}

std::optional<Attr> ProcessPayload(std::string_view body, const PayloadFilter& filter) {
  if (filter.no_payload || body.empty()) return std::nullopt;
  if (body.front() == '{' || body.front() == '[') {
    auto parsed = platform::strictjson::ParseToJSON(body);
    if (!parsed || parsed->is_object() != (body.front() == '{')) return std::nullopt;
    MaskJSON(*parsed, filter);
    return Attr{"payload", Value::JSON(std::make_shared<const Json>(std::move(*parsed)))};
  }
  if (auto parsed = platform::strictjson::ParseToJSON(body)) {
    MaskJSON(*parsed, filter);
    return StringAttr("payload", platform::strictjson::Write(*parsed));
  }
  return StringAttr("payload", MaskForm(body, filter));
}

Value HTTPRequest(const http::Request* req, std::string body, PayloadFilter filter) {
  if (!req) return Value();
  return Value::Lazy([method = req->method, raw_url = req->url.String(), header = req->header,
                      body = std::move(body), filter = std::move(filter)] {
    std::vector<Attr> attrs;
    attrs.push_back(StringAttr("method", method));
    attrs.push_back(StringAttr("url", url::Redact(raw_url)));
    if (!header.empty()) attrs.push_back({"headers", Value::Group(HeaderAttrs(header))});
    if (auto p = ProcessPayload(body, filter)) attrs.push_back(std::move(*p));
    return Value::Group(std::move(attrs));
  });
}

Value HTTPResponse(const http::Response* resp, std::string body, PayloadFilter filter) {
  if (!resp) return Value();
  return Value::Lazy([status = resp->status_code, header = resp->header, body = std::move(body),
                      filter = std::move(filter)] {
    std::vector<Attr> attrs;
    attrs.push_back(StringAttr("status", std::to_string(status)));
    if (!header.empty()) attrs.push_back({"headers", Value::Group(HeaderAttrs(header))});
    if (auto p = ProcessPayload(body, filter)) attrs.push_back(std::move(*p));
    return Value::Group(std::move(attrs));
  });
}

}  // namespace cloud::transport::hurm::internallog
