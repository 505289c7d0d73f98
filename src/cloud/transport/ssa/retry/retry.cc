/*
 * Repeats a failing call with growing random pauses. Run takes a retryer from the process-wide
 * constructor slot, asks it after each attempt whether to go on, and sleeps on the caller's
 * context. The slot is an atomic shared pointer that the scoped override swaps and later restores;
 * a run reads it once, at its start.
 */
#include "cloud/transport/ssa/retry/retry.h"

#include <atomic>
#include <random>

#include "cloud/transport/ssa/grpclog/grpclog.h"

namespace cloud::transport::ssa::retry {
namespace {

constexpr int kMaxRetries = 5;
// A guard behind the retry budget, which normally ends the loop first.
constexpr int kMaxLoops = 10;

std::int64_t UniformDraw(std::int64_t n) {
  // One generator per thread, so concurrent runs draw without a lock.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return std::uniform_int_distribution<std::int64_t>(0, n - 1)(generator);
}

std::unique_ptr<SSARetryer> NewDefaultRetryer() {
  return std::make_unique<SSARetryer>(std::make_unique<DefaultBackoff>());
}

// The constructor Run takes its retryers from; empty means the default.
std::atomic<std::shared_ptr<const RetryerConstructor>>& Constructor() {
  static auto* constructor = new std::atomic<std::shared_ptr<const RetryerConstructor>>();
  return *constructor;
}

}  // namespace

DefaultBackoff::DefaultBackoff(Draw draw) : draw_(draw ? std::move(draw) : Draw(UniformDraw)) {}

base::Duration DefaultBackoff::Pause() {
  // The draw needs a bound of at least 1. At the 100 ms ceiling it yields 0 to 99,999,999, so the
  // pause is 1 to 100,000,000 ns.
  base::Duration pause = base::Duration(1) + base::Duration(draw_(std::max<std::int64_t>(cur_.count(), 1)));
  cur_ = base::Duration(static_cast<std::int64_t>(static_cast<double>(cur_.count()) * mul_));
  if (cur_ > max_) cur_ = max_;
  return pause;
}

std::pair<base::Duration, bool> SSARetryer::Retry(const base::Error& err) {
  if (!err || attempts_ >= kMaxRetries) return {base::Duration::zero(), false};
  ++attempts_;
  return {bo_->Pause(), true};
}

void Run(const base::ContextPtr& ctx, const std::function<base::Error()>& attempt) {
  // The loaded pointer keeps the constructor alive while it is called.
  std::shared_ptr<const RetryerConstructor> constructor = Constructor().load();
  std::unique_ptr<SSARetryer> retryer = constructor ? (*constructor)() : NewDefaultRetryer();
  for (int loops = 0;;) {
    base::Error err = attempt();
    auto [pause, again] = retryer->Retry(err);
    if (!again) {
      grpclog::VInfof("retry conditions not met, exit the loop");
      return;
    }
    grpclog::VInfof("will attempt retry: %v", err);
    if (base::Error ctx_err = ctx->Err()) {
      grpclog::VInfof("exit retry loop due to context error: %v", ctx_err);
      return;
    }
    if (base::Error sleep_err = Sleep(ctx, pause)) {
      grpclog::VInfof("exit retry loop due to sleep error: %v", sleep_err);
      return;
    }
    // Reached only with a retryer more generous than the default: the eleventh pause makes loops
    // 11 and ends the run after eleven attempts.
    if (++loops > kMaxLoops) {
      grpclog::VInfof("exit the for loop after too many retries");
      return;
    }
  }
}

base::Error Sleep(const base::ContextPtr& ctx, base::Duration d) { return ctx->Wait(d); }

ScopedRetryerConstructor::ScopedRetryerConstructor(RetryerConstructor constructor)
    : previous_(Constructor().exchange(std::make_shared<const RetryerConstructor>(std::move(constructor)))) {}

ScopedRetryerConstructor::~ScopedRetryerConstructor() { Constructor().store(previous_); }

}  // namespace cloud::transport::ssa::retry
