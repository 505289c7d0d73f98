// The call layer of the object-storage client: the per-call settings and the storage options that
// fill them, the retry configuration, and `run`, the one loop every request goes through. `run`
// draws one invocation id per logical call, tags each attempt with it and the attempt's number in
// the API-client header, repeats failed attempts that the configuration and `ShouldRetry` allow,
// and waits between them with exponential back-off and full jitter (hurm::Backoff; its draw is
// replaceable in tests with hurm::ScopedPauseDraw).
//
// Settings, options and retry configurations are values fixed once built; any thread may read
// them. `run` runs on the caller's thread, and its pauses block that thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "cloud/transport/hurm/call_option.h"
#include "cloud/transport/hurm/invoke.h"
#include "cloud/transport/option/option.h"

namespace cloud::platform::http {
class Header;
}  // namespace cloud::platform::http

namespace cloud::storage {

// Which calls a retry configuration repeats.
enum RetryPolicy : std::int32_t {
  RetryIdempotentCalls = 0,  // only calls marked idempotent (the default)
  RetryAllCalls = 1,
  RetryNoCalls = 2,
};

struct retryConfig {
  // The back-off's settings (its current step is never used from here); none means the defaults.
  std::optional<transport::hurm::Backoff> backoff;
  RetryPolicy policy = RetryIdempotentCalls;
  // Decides whether an attempt's error is worth another attempt; empty means ShouldRetry.
  std::function<bool(const base::Error&)> shouldRetry;
  // The most attempts a call makes; none means as many as the context allows.
  std::optional<int> maxAttempts;
};

// A configuration with the same policy, predicate and attempt limit and a fresh back-off with the
// same settings and no current step; null for null.
std::shared_ptr<retryConfig> clone(const retryConfig* config);

// The metrics of a client (not used by the HTTP transport; carried for the others).
struct MetricsContext;

// What one call runs with.
struct settings {
  std::shared_ptr<const retryConfig> retry;
  std::vector<transport::hurm::CallOptionPtr> hurm;
  bool idempotent = false;
  std::vector<transport::option::ClientOptionPtr> clientOption;
  // The project billed for the call; empty for the bucket's owner.
  std::string userProject;
  std::shared_ptr<const MetricsContext> metricsContext;
};

// One setting of a call; it replaces one field.
class storageOption {
 public:
  virtual ~storageOption() = default;
  virtual void Apply(settings& s) const = 0;
};
using storageOptionPtr = std::shared_ptr<const storageOption>;

struct retryOption final : storageOption {
  explicit retryOption(std::shared_ptr<const retryConfig> config) : rc(std::move(config)) {}
  void Apply(settings& s) const override { s.retry = rc; }
  std::shared_ptr<const retryConfig> rc;
};

struct idempotentOption final : storageOption {
  explicit idempotentOption(bool b) : idempotency(b) {}
  void Apply(settings& s) const override { s.idempotent = idempotency; }
  bool idempotency;
};

struct clientOption final : storageOption {
  explicit clientOption(std::vector<transport::option::ClientOptionPtr> o) : opts(std::move(o)) {}
  void Apply(settings& s) const override { s.clientOption = opts; }
  std::vector<transport::option::ClientOptionPtr> opts;
};

struct userProjectOption final : storageOption {
  explicit userProjectOption(std::string p) : project(std::move(p)) {}
  void Apply(settings& s) const override { s.userProject = project; }
  std::string project;
};

// A copy of the client-wide `defaults` with `opts` applied in order; none without defaults. The
// copy shares the lists and references of `defaults`, which never change.
std::optional<settings> callSettings(const settings* defaults, std::span<const storageOptionPtr> opts);

// One attempt of a call: it gets the attempt's context (carrying the attempt's headers) and keeps
// its own results.
using AttemptFunc = std::function<base::Error(const base::ContextPtr& ctx)>;

// Runs `call` under `retry` (null: the default configuration) and gives the last attempt's error,
// the empty error after a success. Non-retryable errors come back unchanged; an attempt limit
// gives "storage: retry failed after <n> attempts; last error: <err>" (wrapping the error); the
// context ending during a pause gives "retry failed with <ctx err>; last error: <err>", which
// counts as both.
base::Error run(const base::ContextPtr& ctx, const AttemptFunc& call, const retryConfig* retry, bool idempotent);
// The same, waiting between attempts with `sleep` instead of hurm::Sleep.
base::Error run(const base::ContextPtr& ctx, const AttemptFunc& call, const retryConfig* retry, bool idempotent,
                const transport::hurm::SleepFunc& sleep);

// The attempts of one call that may fail after an attempt succeeded: a ranged read, whose body
// can break once its answer has come. `run` sends attempts as the free `run` does and stops at
// the first success; `failed` takes a failure that came after that success as the failure of the
// same attempt, so the attempt limit, the predicate, the caller's context and the pauses apply
// to it as to any other, and the next `run` goes on counting and pausing where this one left off.
// `restart` begins a new count: a new invocation id, attempt 1 again and a fresh back-off. One
// thread at a time.
class attemptLoop {
 public:
  // `retry` null: the default configuration.
  attemptLoop(const retryConfig* retry, bool idempotent,
              transport::hurm::SleepFunc sleep = transport::hurm::Sleep);

  base::Error run(const base::ContextPtr& ctx, const AttemptFunc& call);
  // The empty error after the pause when another attempt may follow; else the error that ends
  // the call: `err` itself, the attempt limit's "storage: retry failed after ..." or the
  // context's end during the pause.
  base::Error failed(const base::ContextPtr& ctx, base::Error err);
  void restart();

 private:
  // Whether a call may be repeated at all (policy and idempotency).
  bool retries() const;
  // Whether the loop stops after attempt `attempt_` failed with `err`, and the error it stops with.
  std::pair<bool, base::Error> judge(const base::ContextPtr& ctx, base::Error err) const;

  retryConfig config_;
  bool idempotent_;
  transport::hurm::SleepFunc sleep_;
  std::string invocationId_;
  int attempt_ = 0;  // the number of the last attempt sent
  transport::hurm::Backoff backoff_;
};

// A child of `ctx` that carries the attempt's headers: under "x-hlvn-api-client"
// "hmtx-invocation-id/<id> hmtx-attempt-count/<attempt> " and the client-identification value,
// and under "x-hlvn-hvob-idempotency-token" the invocation id.
base::ContextPtr setInvocationHeaders(base::ContextPtr ctx, std::string_view invocationId, int attempt);

// Copies the extra headers that `ctx` carries onto an XML request's `header`, in key order: the
// values of "x-hlvn-api-client" (any letter case) are joined with single blanks, followed by the
// values the request already has, into one value; any other key ends with its last value.
// Apply it to each attempt's own copy of a request: on a request that is sent again it would
// keep every earlier attempt's value behind the new one.
void setHeadersFromCtx(const base::ContextPtr& ctx, platform::http::Header& header);

// Whether an attempt that failed with `err` is worth another one: an HTTP API error of 408, 429
// or 5xx; a body cut short or a read of a closed connection; a transport failure that refused,
// reset or broke the connection, or that says it is temporary (a time-out among them), but not a
// resolve or TLS failure; any other error that says it is temporary (the context deadline's among
// them); a gRPC status of 4, 8, 13 or 14 anywhere along the chain; else what the error wraps says.
bool ShouldRetry(const base::Error& err);

// The client-identification value of every request: the runtime's key, "/", its version, and
// " hmtx/<library version>". Computed on the first call.
const std::string& xHlvnHeaderValue();

// The library's version.
inline constexpr std::string_view kLibraryVersion = "1.50.0";

}  // namespace cloud::storage
