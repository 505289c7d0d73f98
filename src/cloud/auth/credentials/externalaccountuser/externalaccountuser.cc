/*
 * Trades a refresh token for access tokens and keeps the newest refresh token for the next trade.
 * NewTokenProvider checks the required settings and puts the provider behind a token cache, so
 * callers reach Token through that cache. Token reads the stored refresh token, sends it, and
 * stores a replacement if the answer holds one.
 */
#include "cloud/auth/credentials/externalaccountuser/externalaccountuser.h"

#include <mutex>
#include <utility>

#include "base/clock.h"
#include "cloud/auth/credentials/stsexchange/stsexchange.h"
#include "cloud/auth/token_cache.h"
#include "cloud/auth/token_response.h"
#include "cloud/platform/walltime/walltime.h"

namespace cloud::auth::credentials::externalaccountuser {
namespace {

namespace walltime = platform::walltime;

class tokenProvider final : public TokenProvider {
 public:
  explicit tokenProvider(Options o) : o_(std::move(o)) {}

  base::Result<auth::Token> Token(const base::ContextPtr& ctx) const override {
    stsexchange::ExchangeOptions ex{
        .Client = o_.Client,
        .Logger = o_.Logger,
        .TokenURL = o_.TokenURL,
        .Authentication = {.AuthStyle = StyleBasicAuth, .ClientID = o_.ClientID, .ClientSecret = o_.ClientSecret},
        .RefreshToken = refreshToken(),
    };
    ex.Headers.Set("Content-Type", "application/x-www-form-urlencoded");
    auto answer = stsexchange::RefreshAccessToken(ctx, ex);
    if (!answer) return base::Fail(answer.error());
    const auto now = walltime::Time::FromTimePoint(base::RealClock()->Now());
    // An "expires_in" of 0 is a token due at once.
    auto expiry = ExpiryFromExpiresIn(now, answer->ExpiresIn);
    // This check comes before the store below, so an answer with a negative lifetime leaves the
    // old refresh token in place.
    if (!expiry) return base::Fail(base::Error("credentials: invalid expiry from security token service"));
    if (!answer->RefreshToken.empty()) {
      std::lock_guard lock(mu_);
      refresh_token_ = answer->RefreshToken;
    }
    return auth::Token{.Value = std::move(answer->AccessToken), .Type = "Bearer", .Expiry = expiry->value_or(now)};
  }

 private:
  // Returns a copy, so the lock is not held during the network exchange.
  std::string refreshToken() const {
    std::lock_guard lock(mu_);
    return refresh_token_;
  }

  const Options o_;
  mutable std::mutex mu_;
  // Members are initialized in declaration order, so this one must stay below o_.
  mutable std::string refresh_token_ = o_.RefreshToken;  // guarded by mu_
};

}  // namespace

base::Result<std::shared_ptr<const TokenProvider>> NewTokenProvider(Options opts) {
  if (opts.ClientID.empty() || opts.ClientSecret.empty() || opts.RefreshToken.empty() || opts.TokenURL.empty()) {
    return base::Fail(base::Error("credentials: invalid external_account_authorized_user configuration"));
  }
  return NewCachedTokenProvider(std::make_shared<tokenProvider>(std::move(opts)));
}

}  // namespace cloud::auth::credentials::externalaccountuser
