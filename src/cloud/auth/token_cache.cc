#include "cloud/auth/token_cache.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace cloud::auth {

namespace walltime = platform::walltime;

struct CachedTokenProvider::State {
  std::shared_ptr<const TokenProvider> tp;
  bool auto_refresh = true;
  base::Duration expire_early = kDefaultExpiryMargin;
  bool blocking_refresh = false;
  std::shared_ptr<const base::Clock> clock;

  // One fetch that callers wait for. Its fields are guarded by mu.
  struct Fetch {
    bool done = false;
    // The fetch failed because its own caller's context ended: the error is that caller's
    // alone, and a waiter still in time fetches again.
    bool abandoned = false;
    std::optional<base::Result<auth::Token>> result;
  };

  std::mutex mu;
  std::condition_variable refresh_done;          // notified when a background refresh ends
  std::condition_variable fetch_done;            // notified when a fetch that callers wait for ends
  std::optional<auth::Token> cached_token;       // guarded by mu
  bool is_refresh_running = false;               // guarded by mu
  bool is_refresh_err = false;                   // guarded by mu
  std::shared_ptr<Fetch> fetch;                  // guarded by mu: the fetch in flight, if any

  enum class Freshness { kFresh, kStale, kInvalid };

  // REQUIRES: mu held.
  Freshness Evaluate() const {
    if (!cached_token || cached_token->IsEmpty()) return Freshness::kInvalid;
    if (cached_token->Expiry.IsZero()) return Freshness::kFresh;
    walltime::Time now = walltime::Now(*clock);
    if (now > cached_token->Expiry) return Freshness::kInvalid;
    if (now > cached_token->Expiry.Add(-expire_early)) return Freshness::kStale;
    return Freshness::kFresh;
  }

  // REQUIRES: mu held.
  void StartBackgroundRefresh(const std::shared_ptr<State>& self) {
    if (is_refresh_running || is_refresh_err) return;
    is_refresh_running = true;
    try {
      std::thread([self] {
        auto token = self->tp->Token(base::Background(self->clock));
        std::lock_guard<std::mutex> lock(self->mu);
        self->is_refresh_running = false;
        if (token) {
          self->cached_token = *std::move(token);
        } else {
          self->is_refresh_err = true;
        }
        self->refresh_done.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      // No thread to be had: the stale token serves on, and a later call tries again.
      is_refresh_running = false;
    }
  }

  // The fetch a caller waits for: at most one is in flight, made without the lock; callers
  // that find one wait for its token, each until its own context ends. REQUIRES: `lock` holds mu.
  base::Result<auth::Token> Blocking(const base::ContextPtr& ctx, std::unique_lock<std::mutex>& lock) {
    while (true) {
      is_refresh_err = false;
      if (cached_token && (cached_token->IsValid(*clock) || (!auto_refresh && !cached_token->IsEmpty()))) {
        return *cached_token;
      }
      if (!fetch) return RunFetch(ctx, lock);
      const std::shared_ptr<Fetch> theirs = fetch;
      if (!base::WaitOn(ctx, lock, fetch_done, [&] { return theirs->done; })) return base::Fail(ctx->Err());
      // A token shorter than the margin is handed on as it came, so that the waiters do not
      // each fetch again.
      if (!theirs->abandoned) return *theirs->result;
      if (base::Error err = ctx->Err()) return base::Fail(err);
    }
  }

  // REQUIRES: `lock` holds mu and no fetch is in flight. Returns with mu held.
  base::Result<auth::Token> RunFetch(const base::ContextPtr& ctx, std::unique_lock<std::mutex>& lock) {
    auto mine = std::make_shared<Fetch>();
    fetch = mine;
    lock.unlock();
    base::Result<auth::Token> token = tp->Token(ctx);
    const bool caller_gone = !token && static_cast<bool>(ctx->Err());
    lock.lock();
    fetch.reset();
    if (token) cached_token = *token;
    mine->done = true;
    mine->abandoned = caller_gone;
    mine->result = token;
    fetch_done.notify_all();
    return token;
  }
};

CachedTokenProvider::CachedTokenProvider(std::shared_ptr<const TokenProvider> tp,
                                         const CachedTokenProviderOptions* options)
    : state_(std::make_shared<State>()) {
  state_->tp = std::move(tp);
  if (options != nullptr) {
    state_->auto_refresh = !options->NoAutoRefresh;
    if (options->ExpiryMargin != base::Duration::zero()) state_->expire_early = options->ExpiryMargin;
    state_->blocking_refresh = options->NoAsyncRefresh;
    state_->clock = options->Clock;
  }
  if (!state_->clock) state_->clock = base::RealClock();
}

base::Result<auth::Token> CachedTokenProvider::Token(const base::ContextPtr& ctx) const {
  std::unique_lock<std::mutex> lock(state_->mu);
  if (state_->blocking_refresh) return state_->Blocking(ctx, lock);
  switch (state_->Evaluate()) {
    case State::Freshness::kFresh:
      return *state_->cached_token;
    case State::Freshness::kStale:
      // The caller never waits here: the refresh runs on its own, with a context of its own
      // that a caller's short deadline cannot cut.
      state_->StartBackgroundRefresh(state_);
      return *state_->cached_token;
    case State::Freshness::kInvalid:
      break;
  }
  return state_->Blocking(ctx, lock);
}

void CachedTokenProvider::AwaitBackgroundRefresh() const {
  std::unique_lock<std::mutex> lock(state_->mu);
  state_->refresh_done.wait(lock, [&] { return !state_->is_refresh_running; });
}

std::shared_ptr<const TokenProvider> NewCachedTokenProvider(std::shared_ptr<const TokenProvider> tp,
                                                            const CachedTokenProviderOptions* options) {
  if (std::dynamic_pointer_cast<const CachedTokenProvider>(tp)) return tp;
  return std::make_shared<const CachedTokenProvider>(std::move(tp), options);
}

}  // namespace cloud::auth
