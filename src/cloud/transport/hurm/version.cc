/*
 * Reduces a runtime version text to a dotted number with an optional dashed pre-release part, and
 * keeps the result for the deployment's own version. The text is cut at white space first, so
 * trailing words cannot end up in the pre-release part.
 */
#include "cloud/transport/hurm/version.h"

#include <algorithm>

#include "cloud/deployment/deployment.h"

namespace cloud::transport::hurm {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view UpToSpace(std::string_view s) {
  auto it = std::find_if(s.begin(), s.end(), IsSpace);
  return s.substr(0, static_cast<std::size_t>(it - s.begin()));
}

}  // namespace

std::string NormalizeVersion(std::string_view text, std::string_view prefix, VersionRules rules) {
  constexpr std::string_view kDevel = "devel +";
  if (text.starts_with(kDevel)) return std::string(UpToSpace(text.substr(kDevel.size())));
  text = UpToSpace(text);
  if (!text.starts_with(prefix) || !text.substr(prefix.size()).starts_with('1')) {
    return std::string(rules.on_mismatch);
  }
  text.remove_prefix(prefix.size());
  // After the prefix, "1.21rc2" splits into "1.21" and "rc2"; the single dot earns a ".0", giving
  // "1.21.0-rc2". A number ending in a dot gets just the "0".
  auto end = std::find_if(text.begin(), text.end(), [](char c) { return !(c == '.' || (c >= '0' && c <= '9')); });
  std::string version(text.begin(), end);
  std::string_view pre_release = text.substr(static_cast<std::size_t>(end - text.begin()));
  if (version.ends_with('.')) {
    version += '0';
  } else if (std::count(version.begin(), version.end(), '.') < 2) {
    version += ".0";
  }
  if (!pre_release.empty()) {
    if (rules.always_dash_pre_release || !pre_release.starts_with('-')) version += '-';
    version += pre_release;
  }
  return version;
}

const std::string& RuntimeVersion() {
  // Initialised once even under concurrent first calls, and never freed, so the returned reference
  // stays valid during process exit.
  static const auto* version = [] {
    const deployment::Values& v = deployment::Get();
    return new std::string(NormalizeVersion(v.runtime_version, v.runtime_version_prefix));
  }();
  return *version;
}

}  // namespace cloud::transport::hurm
