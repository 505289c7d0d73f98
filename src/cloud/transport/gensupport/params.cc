/*
 * Builds the query parameters and headers of an API call, with later settings overriding earlier
 * ones. SetOptions feeds call options into URLParams, and SetHeaders layers its sources from the
 * library's own fields up to the caller's.
 */
#include "cloud/transport/gensupport/params.h"

#include "cloud/deployment/deployment.h"
#include "cloud/transport/hurm/header.h"

namespace cloud::transport::gensupport {

const std::string& goVer() {
  // Initialised once even when threads race for the first call, and never destroyed, so the
  // returned reference stays valid during process exit.
  static const auto* version = [] {
    const deployment::Values& v = deployment::Get();
    return new std::string(hurm::NormalizeVersion(v.runtime_version, v.runtime_version_prefix, kGoVerRules));
  }();
  return *version;
}

std::string URLParams::Get(std::string_view name) const { return values_.Get(name); }

void URLParams::Set(std::string_view name, std::string_view value) { values_.Set(name, value); }

void URLParams::SetMulti(std::string_view name, const std::vector<std::string>& values) {
  // Add appends, so the old values have to go first; with an empty list this removal is all that
  // happens.
  values_.Del(name);
  for (const std::string& value : values) values_.Add(name, value);
}

std::string URLParams::Encode() const { return values_.Encode(); }

void SetOptions(URLParams& params, std::span<const CallOptionPtr> opts) {
  for (const CallOptionPtr& opt : opts) {
    // The multi-value kind is tested first because it also answers Get, which would yield just a
    // single value.
    if (const auto* multi = dynamic_cast<const halvaneapi::MultiCallOption*>(opt.get())) {
      auto [name, values] = multi->GetMulti();
      params.SetMulti(name, values);
    } else {
      auto [name, value] = opt->Get();
      params.Set(name, value);
    }
  }
}

platform::http::Header SetHeaders(std::string_view user_agent, std::string_view content_type,
                                  const platform::http::Header& user_headers,
                                  std::span<const std::string_view> keyvals) {
  platform::http::Header h;
  h.Set("X-Hlvn-Api-Client", hurm::XHlvnHeader({"hvx-go", goVer(), "hkvw", kVersion}));
  // The bound i + 1 keeps the value index in range: three entries give one pair and the third is
  // skipped.
  for (std::size_t i = 0; i + 1 < keyvals.size(); i += 2) h.Set(keyvals[i], keyvals[i + 1]);
  h.Set("User-Agent", user_agent);
  if (!content_type.empty()) h.Set("Content-Type", content_type);
  // Runs last so that the caller can replace even the client header and the user agent.
  for (const auto& [name, values] : user_headers) h.SetValues(name, values);
  return h;
}

platform::http::Header SetHeaders(std::string_view user_agent, std::string_view content_type,
                                  const platform::http::Header& user_headers,
                                  std::initializer_list<std::string_view> keyvals) {
  return SetHeaders(user_agent, content_type, user_headers,
                    std::span<const std::string_view>(keyvals.begin(), keyvals.size()));
}

}  // namespace cloud::transport::gensupport
