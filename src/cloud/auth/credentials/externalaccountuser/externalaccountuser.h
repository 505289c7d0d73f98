// externalaccountuser: credentials of an external-account authorized user, a refresh token of
// the security token service with the client credentials that may use it. Each refresh trades
// the refresh token for an access token (the refresh-token grant, client credentials by HTTP
// Basic); an answer that brings a new refresh token replaces the stored one for the following
// refreshes.
//
//   auto tp = externalaccountuser::NewTokenProvider({.RefreshToken = r, .TokenURL = url,
//                                                    .ClientID = id, .ClientSecret = s, .Client = c});
//
// The provider is thread-safe: the stored refresh token is read and replaced under a lock, so
// overlapping refreshes (a blocking and a background one of its token cache) see either the old
// or the new token.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "cloud/auth/token.h"

namespace cloud::platform::http {
class Client;
}
namespace cloud::transport::hurm::internallog {
class Logger;
}

namespace cloud::auth::credentials::externalaccountuser {

struct Options {
  // Carried; not sent.
  std::string Audience{};
  // The refresh token the provider starts with. Required.
  std::string RefreshToken{};
  // The security token service's token endpoint. Required.
  std::string TokenURL{};
  // Carried; not used.
  std::string TokenInfoURL{};
  // Required, both.
  std::string ClientID{};
  std::string ClientSecret{};
  // Carried; not sent.
  std::vector<std::string> Scopes{};
  // Sends the refreshes. Required.
  std::shared_ptr<const platform::http::Client> Client{};
  // Null: the logger the environment selects, on standard error.
  std::shared_ptr<const transport::hurm::internallog::Logger> Logger{};
};

// A token cache (automatic refresh, the default early expiry, refreshes in the background) over a
// provider of `opts`. Fails with "credentials: invalid external_account_authorized_user
// configuration" when ClientID, ClientSecret, RefreshToken or TokenURL is empty.
base::Result<std::shared_ptr<const TokenProvider>> NewTokenProvider(Options opts);

}  // namespace cloud::auth::credentials::externalaccountuser
