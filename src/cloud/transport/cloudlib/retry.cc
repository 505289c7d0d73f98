/*
 * Calls an attempt function repeatedly, pausing between calls, until the attempt asks to stop or
 * the pause itself fails. The loop remembers the latest attempt error that is not a bare context
 * error and joins it with the pause's error into one error, whose detail answers identity checks
 * for both.
 */
#include "cloud/transport/cloudlib/retry.h"

#include "base/format.h"

namespace cloud::transport::cloudlib {
namespace {

// True when `err` is the sentinel's own error value, not an error that wraps it or merely
// counts as it.
bool IsSentinelValue(const base::Error& err, const base::Sentinel& s) {
  return !err.cause() && err.detail() == nullptr && base::Is(err, s);
}

// Equality of two error values; errors made from one sentinel are one value.
bool SameValue(const base::Error& a, const base::Error& b) {
  if (a == b) return true;
  return !a.cause() && a.detail() == nullptr && !b.cause() && b.detail() == nullptr && a && base::Is(a, b);
}

}  // namespace

bool WrappedCallErr::Is(const base::Error& target) const {
  return SameValue(ctxErr, target) || SameValue(wrappedErr, target);
}

bool WrappedCallErr::IsSentinel(const base::Sentinel& target) const {
  return IsSentinelValue(ctxErr, target) || IsSentinelValue(wrappedErr, target);
}

base::Error MakeWrappedCallErr(base::Error ctx_err, base::Error wrapped_err) {
  std::string text = base::Sprintf("retry failed with %v; last error: %v", ctx_err, wrapped_err);
  // wrapped_err is copied here because the return below still moves it into the cause.
  auto detail = std::make_shared<const WrappedCallErr>(std::move(ctx_err), wrapped_err);
  return base::Error::WithDetail(std::move(text), std::move(detail), std::move(wrapped_err));
}

base::Error Retry(const base::ContextPtr& ctx, hurm::Backoff backoff, const AttemptFunc& attempt) {
  return retry(ctx, backoff, attempt, hurm::Sleep);
}

base::Error retry(const base::ContextPtr& ctx, hurm::Backoff& backoff, const AttemptFunc& attempt,
                  const hurm::SleepFunc& sleep) {
  base::Error last;
  for (;;) {
    auto [stop, err] = attempt();
    if (stop) return err;
    // A bare cancel or deadline error leaves `last` as it was, so an earlier failure survives to
    // be reported.
    if (err && !IsSentinelValue(err, base::kErrCanceled) && !IsSentinelValue(err, base::kErrDeadlineExceeded)) {
      last = err;
    }
    // This loop checks the context only here, so the first attempt runs even under a context that
    // has ended.
    if (base::Error wait_err = sleep(ctx, backoff.Pause())) {
      if (last) return MakeWrappedCallErr(std::move(wait_err), std::move(last));
      return wait_err;
    }
  }
}

}  // namespace cloud::transport::cloudlib
