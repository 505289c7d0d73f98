/*
 * Builds client options as closures, each of which writes a single field of the settings record
 * when applied. MakeFieldOption wraps the closure in an immutable option, so nothing changes until
 * Apply runs. Applying two options of the same kind to one record leaves the value of whichever
 * ran last. GetLogger is the exception: it applies a whole option list itself and reads one field
 * of the result.
 */
#include "cloud/transport/option/internaloption/internaloption.h"

#include <utility>

#include "cloud/transport/hurm/internallog/internallog.h"
#include "cloud/transport/option/field_option.h"

namespace cloud::transport::option::internaloption {

using detail::MakeFieldOption;

ClientOptionPtr WithDefaultEndpoint(std::string url) {
  // The string is moved into the closure once but copied into the record, so the same option can
  // be applied to several records.
  return MakeFieldOption([url = std::move(url)](internal::DialSettings& s) { s.DefaultEndpoint = url; });
}

ClientOptionPtr WithDefaultEndpointTemplate(std::string url) {
  return MakeFieldOption([url = std::move(url)](internal::DialSettings& s) { s.DefaultEndpointTemplate = url; });
}

ClientOptionPtr WithDefaultMTLSEndpoint(std::string url) {
  return MakeFieldOption([url = std::move(url)](internal::DialSettings& s) { s.DefaultMTLSEndpoint = url; });
}

ClientOptionPtr SkipDialSettingsValidation() {
  // The switch can only be turned on: no value is captured, and applying it twice changes nothing
  // more.
  return MakeFieldOption([](internal::DialSettings& s) { s.SkipValidation = true; });
}

ClientOptionPtr WithDefaultAudience(std::string audience) {
  return MakeFieldOption([a = std::move(audience)](internal::DialSettings& s) { s.DefaultAudience = a; });
}

ClientOptionPtr WithDefaultScopes(std::vector<std::string> scopes) {
  return MakeFieldOption([scopes = std::move(scopes)](internal::DialSettings& s) { s.DefaultScopes = scopes; });
}

ClientOptionPtr WithDefaultUniverseDomain(std::string domain) {
  return MakeFieldOption([d = std::move(domain)](internal::DialSettings& s) { s.DefaultUniverseDomain = d; });
}

ClientOptionPtr EnableJwtWithScope() {
  return MakeFieldOption([](internal::DialSettings& s) { s.EnableJwtWithScope = true; });
}

ClientOptionPtr WithCredentials(std::shared_ptr<const platform::oauth2::Credentials> credentials) {
  // The closure shares ownership, so the credentials live at least as long as the option, and
  // records it is applied to point at the same object.
  return MakeFieldOption(
      [c = std::move(credentials)](internal::DialSettings& s) { s.InternalCredentials = c; });
}

ClientOptionPtr EnableNewAuthLibrary() {
  return MakeFieldOption([](internal::DialSettings& s) { s.EnableNewAuthLibrary = true; });
}

std::shared_ptr<const hurm::internallog::Logger> GetLogger(std::span<const ClientOptionPtr> options) {
  return hurm::internallog::New(ApplyOptions(options).Logger);
}

}  // namespace cloud::transport::option::internaloption
