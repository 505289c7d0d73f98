#include "cloud/transport/halvaneapi/halvaneapi.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>

#include "base/format.h"
#include "cloud/platform/http/request.h"
#include "cloud/platform/url/url.h"
#include "cloud/transport/halvaneapi/internal/json_encode.h"

namespace cloud::transport::halvaneapi {
namespace {

// `text` with every "%7B", "%7D" and "%2A" turned back into "{", "}" and "*".
std::string RestoreTemplateCharacters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::string_view rest = text.substr(i);
    if (rest.starts_with("%7B")) {
      out += '{';
    } else if (rest.starts_with("%7D")) {
      out += '}';
    } else if (rest.starts_with("%2A")) {
      out += '*';
    } else {
      out += text[i];
      continue;
    }
    i += 2;
  }
  return out;
}

}  // namespace

std::string CombineFields(std::span<const Field> fields) {
  std::string out;
  for (const Field& f : fields) {
    if (!out.empty()) out += ',';
    out += f;
  }
  return out;
}

base::Result<std::string> MarshalStyle::JSONBuffer(const nlohmann::json& value) const {
  std::string body = internal::EncodeJSON(value) + "\n";
  if (wrap_in_data) body = "{\"data\": " + body + "}";
  return body;
}

base::Error RawMessage::UnmarshalJSON(std::string_view data) {
  bytes.assign(data);
  return {};
}


base::Result<std::string> ResolveRelative(std::string_view base_url, std::string_view relative) {
  auto base = platform::url::Parse(base_url);
  if (!base) return base::Fail(base::Error::Wrap(base::Sprintf("failed to parse %q", base_url), base.error()));
  // A custom method ("name:verb") is no scheme: resolve the part before the colon and put the
  // verb back after.
  std::string_view ref = relative;
  std::string_view suffix;
  bool has_suffix = false;
  if (const auto colon = relative.find(':'); colon != std::string_view::npos && colon > 0) {
    ref = relative.substr(0, colon);
    suffix = relative.substr(colon + 1);
    has_suffix = true;
  }
  auto rel = platform::url::Parse(ref);
  if (!rel) return base::Fail(base::Error::Wrap(base::Sprintf("failed to parse %q", ref), rel.error()));
  std::string out = base->ResolveReference(*rel).String();
  if (has_suffix) {
    out += ':';
    out += suffix;
  }
  // Template braces and wildcards stay as they were written.
  return RestoreTemplateCharacters(out);
}

void Expand(platform::url::URL& u, const uritemplates::Values& values) {
  auto expanded = uritemplates::Expand(u.path, values);
  if (!expanded) return;
  u.path = std::move(expanded->unescaped);
  u.raw_path = std::move(expanded->escaped);
}

void CloseBody(platform::http::Response* res) {
  if (res == nullptr || res->body == nullptr) return;
  // A few bytes read to the end let the connection be reused; more is not worth waiting for.
  std::array<std::uint8_t, 1> byte{};
  for (int i = 0; i < 3; ++i) {
    if (!res->body->Read(byte)) break;
  }
  // A failed close leaves the caller nothing to do: the body is gone either way.
  (void)res->body->Close();
}

}  // namespace cloud::transport::halvaneapi
