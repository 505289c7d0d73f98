// Credentials for transport tests: a token provider that always hands out one token, a property
// that always answers one value, and the credentials built from them.
//
//   auto creds = cloud::auth::testing::Creds(auth::Token{.Value = "t", .Type = "Bearer"}, "quota-p");
#pragma once

#include <memory>
#include <string>

#include "cloud/auth/credentials.h"
#include "cloud/auth/property.h"
#include "cloud/auth/token.h"

namespace cloud::auth::testing {

// The universe domain that Creds claims unless told another.
inline constexpr const char* kUniverse = "apis.example.test";

class FixedToken final : public TokenProvider {
 public:
  explicit FixedToken(auth::Token t) : t_(std::move(t)) {}
  base::Result<auth::Token> Token(const base::ContextPtr&) const override { return t_; }

 private:
  auth::Token t_;
};

// A property provider that answers `value` every time.
std::shared_ptr<const CredentialsPropertyProvider> Property(std::string value);

// Credentials that hand out `token`, with `quota` as the quota project and `universe` as the
// universe domain.
std::shared_ptr<const Credentials> Creds(auth::Token token, std::string quota = "", std::string universe = kUniverse);

}  // namespace cloud::auth::testing
