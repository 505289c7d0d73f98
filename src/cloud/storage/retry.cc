/*
 * Sends one logical call as a series of attempts and decides after each failure whether another
 * may follow. The free run builds an attemptLoop, whose invocation id, attempt count and back-off
 * step are the state that run and failed share and that restart resets together. Each attempt's
 * context gets the invocation headers, and judge turns the attempt's error into stop or go on.
 * setHeadersFromCtx moves the headers from the context onto a request, so it needs the context the
 * attempt was given, not the caller's.
 */
#include "cloud/storage/retry.h"

#include <string_view>
#include <utility>

#include "base/eof.h"
#include "base/format.h"
#include "base/grpcstatus/grpcstatus.h"
#include "base/strings.h"
#include "cloud/deployment/deployment.h"
#include "cloud/platform/http/errors.h"
#include "cloud/platform/http/header.h"
#include "cloud/transport/cloudlib/retry.h"
#include "cloud/transport/cloudlib/version.h"
#include "cloud/transport/halvaneapi/error.h"
#include "cloud/transport/hurm/callctx/callctx.h"
#include "cloud/transport/uuid/uuid.h"

namespace cloud::storage {
namespace {

namespace http = platform::http;
namespace hurm = transport::hurm;

constexpr std::string_view kAPIClientHeader = "x-hlvn-api-client";
constexpr std::string_view kIdempotencyHeader = "x-hlvn-hvob-idempotency-token";

const retryConfig& defaultRetryConfig() {
  static const retryConfig config;
  return config;
}

// True for the deadline sentinel's own value, which says of itself that it is temporary.
bool IsDeadlineValue(const base::Error& err) {
  // Is also matches a wrapped deadline, so the first two tests keep this to the bare sentinel;
  // ShouldRetry gets to a wrapped one through the cause.
  return !err.cause() && err.detail() == nullptr && base::Is(err, base::kErrDeadlineExceeded);
}

// gRPC's deadline exceeded, resource exhausted, internal and unavailable.
bool IsRetryableGRPCCode(int code) { return code == 4 || code == 8 || code == 13 || code == 14; }

}  // namespace

std::shared_ptr<retryConfig> clone(const retryConfig* config) {
  if (config == nullptr) return nullptr;
  auto copy = std::make_shared<retryConfig>();
  copy->policy = config->policy;
  copy->shouldRetry = config->shouldRetry;
  copy->maxAttempts = config->maxAttempts;
  // Built anew from the three settings, because copying the object would carry over the step it
  // has reached.
  if (config->backoff) copy->backoff.emplace(config->backoff->Initial, config->backoff->Max, config->backoff->Multiplier);
  return copy;
}

std::optional<settings> callSettings(const settings* defaults, std::span<const storageOptionPtr> opts) {
  if (defaults == nullptr) return std::nullopt;
  settings s = *defaults;
  for (const auto& opt : opts) {
    // A null option is skipped; of two options that set the same field, the later one wins.
    if (opt) opt->Apply(s);
  }
  return s;
}

base::Error run(const base::ContextPtr& ctx, const AttemptFunc& call, const retryConfig* retry, bool idempotent) {
  return run(ctx, call, retry, idempotent, hurm::Sleep);
}

base::Error run(const base::ContextPtr& ctx, const AttemptFunc& call, const retryConfig* retry, bool idempotent,
                const hurm::SleepFunc& sleep) {
  return attemptLoop(retry, idempotent, sleep).run(ctx, call);
}

// The configuration is copied, so the caller's may go away while the loop lives.
attemptLoop::attemptLoop(const retryConfig* retry, bool idempotent, hurm::SleepFunc sleep)
    : config_(retry != nullptr ? *retry : defaultRetryConfig()), idempotent_(idempotent), sleep_(std::move(sleep)) {
  restart();
}

void attemptLoop::restart() {
  invocationId_ = transport::uuid::New().String();
  attempt_ = 0;
  backoff_ = config_.backoff ? hurm::Backoff(config_.backoff->Initial, config_.backoff->Max, config_.backoff->Multiplier)
                             : hurm::Backoff();
}

bool attemptLoop::retries() const {
  return config_.policy != RetryNoCalls && (config_.policy != RetryIdempotentCalls || idempotent_);
}

std::pair<bool, base::Error> attemptLoop::judge(const base::ContextPtr& ctx, base::Error err) const {
  // Tested before the predicate, so the error of the attempt that reaches the limit is wrapped
  // whatever its kind: with a limit of 3, a 404 on attempt 3 reads as a failure after 3 attempts.
  if (err && config_.maxAttempts && attempt_ >= *config_.maxAttempts) {
    return {true, base::Errorf("storage: retry failed after %v attempts; last error: %w", *config_.maxAttempts, err)};
  }
  // A configured predicate replaces ShouldRetry entirely. It is also asked about the empty error
  // of a success and must answer false there, as ShouldRetry does, or judge would not report a
  // stop.
  bool retryable = config_.shouldRetry ? config_.shouldRetry(err) : ShouldRetry(err);
  // A deadline or cancellation of the caller's own ends the call, unlike a deadline error that
  // the server or a lower layer reported.
  if (ctx->Err()) retryable = false;
  return {!retryable, err};
}

base::Error attemptLoop::run(const base::ContextPtr& ctx, const AttemptFunc& call) {
  if (!retries()) return call(setInvocationHeaders(ctx, invocationId_, ++attempt_));
  // The count goes up before the attempt is sent, so judge compares the limit with the attempt
  // that has just ended.
  return transport::cloudlib::retry(
      ctx, backoff_, [&] { return judge(ctx, call(setInvocationHeaders(ctx, invocationId_, ++attempt_))); },
      sleep_);
}

// Leaves attempt_ alone: if run succeeded on attempt 2 of at most 3 and the body then breaks,
// judge sees 2, the pause follows, and the next run sends attempt 3.
base::Error attemptLoop::failed(const base::ContextPtr& ctx, base::Error err) {
  if (!retries()) return err;
  auto [stop, result] = judge(ctx, std::move(err));
  if (stop) return result;
  if (base::Error waitErr = sleep_(ctx, backoff_.Pause())) {
    return transport::cloudlib::MakeWrappedCallErr(std::move(waitErr), std::move(result));
  }
  return {};
}

base::ContextPtr setInvocationHeaders(base::ContextPtr ctx, std::string_view invocationId, int attempt) {
  const std::string value =
      base::Sprintf("hmtx-invocation-id/%v hmtx-attempt-count/%v", invocationId, attempt) + " " + xHlvnHeaderValue();
  return hurm::callctx::SetHeaders(std::move(ctx), {kAPIClientHeader, value, kIdempotencyHeader, invocationId});
}

void setHeadersFromCtx(const base::ContextPtr& ctx, http::Header& header) {
  auto extra = hurm::callctx::HeadersFromContext(ctx);
  if (!extra) return;
  for (const auto& [key, values] : *extra) {
    if (base::AsciiLower(key) == kAPIClientHeader) {
      std::vector<std::string> all = values;
      const auto& existing = header.Values(key);
      all.insert(all.end(), existing.begin(), existing.end());
      if (all.empty()) continue;
      std::string joined = all.front();
      for (std::size_t i = 1; i < all.size(); ++i) joined.append(" ").append(all[i]);
      header.Set(key, joined);
      continue;
    }
    for (const auto& v : values) header.Set(key, v);
  }
}

bool ShouldRetry(const base::Error& err) {
  if (!err) return false;
  if (base::Is(err, base::kErrUnexpectedEOF) || base::Is(err, http::kErrClosed)) return true;

  const base::ErrorDetail* detail = err.detail();
  // An API error is decided by its status alone and its cause is not looked at; the branches below
  // go on to the cause unless they find a reason to retry.
  if (const auto* api = dynamic_cast<const transport::halvaneapi::Error*>(detail)) {
    return api->Code == 408 || api->Code == 429 || (api->Code >= 500 && api->Code <= 599);
  }
  if (const auto* transport_err = dynamic_cast<const http::TransportError*>(detail)) {
    const std::string& text = err.message();
    for (std::string_view phrase : {"connection refused", "connection reset", "broken pipe"}) {
      if (text.find(phrase) != std::string::npos) return true;
    }
    // One transport error stands for the request's failure and the network failure beneath it
    // (a time-out, a temporary system error, a temporary resolve failure); its mark says whether
    // that failure is temporary. Resolve and TLS failures are not.
    if (transport_err->Temporary()) return true;
  } else if (const auto* temporary = dynamic_cast<const base::TemporaryDetail*>(detail)) {
    if (temporary->Temporary()) return true;
  } else if (IsDeadlineValue(err)) {
    return true;
  }

  if (const auto* status = base::grpcstatus::FindStatus(err)) {
    if (IsRetryableGRPCCode(status->code)) return true;
  }
  // Each step drops one wrapper, and the empty cause at the end of the chain gives false.
  return ShouldRetry(err.cause());
}

const std::string& xHlvnHeaderValue() {
  static const std::string value = std::string(deployment::kAPIClientRuntimeKey) + "/" +
                                   transport::cloudlib::RuntimeVersion() + " hmtx/" + std::string(kLibraryVersion);
  return value;
}

}  // namespace cloud::storage
