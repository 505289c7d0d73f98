// The token cache: a TokenProvider that keeps the last token of the provider it wraps and
// decides when to refresh it. Every kind of credentials is wrapped in one.
//
// A cached token is fresh (served as it is), stale (within the early-expiry margin of its
// expiry: still served, while one background refresh runs) or invalid (none, empty or expired:
// the caller waits for a fetch). With blocking refresh every caller waits for a refresh instead,
// and a token counts as valid up to kDefaultExpiryMargin before its expiry, whatever margin was
// configured. A failed background refresh is dropped and starts no other until the next fetch
// that a caller waits for; a failed fetch returns its error and keeps the old token.
//
// Thread-safe. At most one fetch that callers wait for is in flight, made with the context of
// the caller that started it and without the cache's lock. Callers that find it in flight wait
// for its token (or error), each only until its own context ends (deadline or cancellation: its
// error then comes back at once), while the fetch goes on for the others. A fetch that fails
// because its own caller's context ended leaves its error to that caller: a waiter still in time
// fetches again. A background refresh fetches with a context of its own, on a thread of its own
// that holds the cache's state, so it finishes by itself when the cache is dropped.
#pragma once

#include <memory>

#include "base/clock.h"
#include "cloud/auth/token.h"

namespace cloud::auth {

struct CachedTokenProviderOptions {
  // Turns automatic refresh off: a waiting caller gets an expired token too, as long as it is
  // not empty.
  bool NoAutoRefresh = false;
  // How long before its expiry a token is stale; zero means kDefaultExpiryMargin.
  base::Duration ExpiryMargin{};
  // Callers wait for every refresh.
  bool NoAsyncRefresh = false;
  // The time source; null is the real clock.
  std::shared_ptr<const base::Clock> Clock{};
};

class CachedTokenProvider final : public TokenProvider {
 public:
  // REQUIRES: `tp` is not null and not a cache.
  CachedTokenProvider(std::shared_ptr<const TokenProvider> tp, const CachedTokenProviderOptions* options);

  base::Result<auth::Token> Token(const base::ContextPtr& ctx) const override;

  // Blocks until no background refresh runs (for tests).
  void AwaitBackgroundRefresh() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// A cache over `tp` with `options` (null: the defaults). When `tp` already is a cache it is
// returned itself and the options are ignored: caches never nest.
std::shared_ptr<const TokenProvider> NewCachedTokenProvider(std::shared_ptr<const TokenProvider> tp,
                                                            const CachedTokenProviderOptions* options = nullptr);

}  // namespace cloud::auth
