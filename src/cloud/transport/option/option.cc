/*
 * Turns each client setting into a closure over its value and replays a list of such options, in
 * order, onto a fresh DialSettings. The With functions move their argument into the closure once,
 * and Apply then copies it into the record, so one option can fill many records.
 */
#include "cloud/transport/option/option.h"

#include <utility>

#include "cloud/transport/option/field_option.h"

namespace cloud::transport::option {
using detail::MakeFieldOption;

internal::DialSettings ApplyOptions(std::span<const ClientOptionPtr> options) {
  internal::DialSettings settings;
  for (const ClientOptionPtr& o : options) {
    if (o) o->Apply(settings);
  }
  return settings;
}

ClientOptionPtr WithEndpoint(std::string url) {
  return MakeFieldOption([url = std::move(url)](internal::DialSettings& s) { s.Endpoint = url; });
}

ClientOptionPtr WithScopes(std::vector<std::string> scopes) {
  return MakeFieldOption([scopes = std::move(scopes)](internal::DialSettings& s) { s.Scopes = scopes; });
}

ClientOptionPtr WithUserAgent(std::string user_agent) {
  return MakeFieldOption([ua = std::move(user_agent)](internal::DialSettings& s) { s.UserAgent = ua; });
}

ClientOptionPtr WithHTTPClient(std::shared_ptr<const platform::http::Client> client) {
  return MakeFieldOption([client = std::move(client)](internal::DialSettings& s) { s.HTTPClient = client; });
}

ClientOptionPtr WithGRPCDialOption(internal::GRPCDialOption dial_option) {
  // Appends where the other options assign, so two of these in one list both survive, in list
  // order. The stored callable is only copied here and runs when something walks GRPCDialOpts.
  return MakeFieldOption([o = std::move(dial_option)](internal::DialSettings& s) { s.GRPCDialOpts.push_back(o); });
}

ClientOptionPtr WithAuthCredentials(std::shared_ptr<const auth::Credentials> credentials) {
  return MakeFieldOption([c = std::move(credentials)](internal::DialSettings& s) { s.AuthCredentials = c; });
}

ClientOptionPtr WithoutAuthentication() {
  return MakeFieldOption([](internal::DialSettings& s) { s.NoAuth = true; });
}

}  // namespace cloud::transport::option
