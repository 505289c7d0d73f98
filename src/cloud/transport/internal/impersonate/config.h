// Config: service-account impersonation applied on top of a client's base credentials.
#pragma once

#include <string>
#include <vector>

namespace cloud::transport::internal::impersonate {

struct Config {
  // The e-mail name of the service account to impersonate.
  std::string Target{};
  // The scopes of the impersonated tokens.
  std::vector<std::string> Scopes{};
  // The service accounts of the delegation chain, in order.
  std::vector<std::string> Delegates{};
};

}  // namespace cloud::transport::internal::impersonate
