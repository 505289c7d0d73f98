// The cloud libraries' generic retry loop: an attempt function that decides itself when to stop,
// with the pauses of a Backoff between attempts, until it stops or the context ends.
//
// The loop runs in the caller's thread on the caller's back-off, so a caller that runs the loop
// again for the same call continues its pauses where the last run left them.
#pragma once

#include <functional>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "cloud/transport/hurm/call_option.h"
#include "cloud/transport/hurm/invoke.h"

namespace cloud::transport::cloudlib {

// One attempt: whether the loop ends, and the attempt's error. It keeps its own results.
using AttemptFunc = std::function<std::pair<bool, base::Error>()>;

// retry with hurm::Sleep as the waiting routine, on its own copy of `backoff`.
base::Error Retry(const base::ContextPtr& ctx, hurm::Backoff backoff, const AttemptFunc& attempt);

// Runs `attempt` until it says stop, then returns its error unchanged (the empty one included).
// When the context ends during a pause, the result is the pause's error, wrapped with the last
// attempt error that was not itself the context's cancel or deadline error, if there was one
// (WrappedCallErr). No attempt limit of its own.
base::Error retry(const base::ContextPtr& ctx, hurm::Backoff& backoff, const AttemptFunc& attempt,
                  const hurm::SleepFunc& sleep);

// The detail of the error a context's end gives when an attempt had failed before: it prints
// "retry failed with <context error>; last error: <last error>", unwraps to the last error, and
// counts as either of the two (as itself, not as what they wrap).
class WrappedCallErr final : public base::ErrorDetail {
 public:
  WrappedCallErr(base::Error ctx_err, base::Error wrapped_err)
      : ctxErr(std::move(ctx_err)), wrappedErr(std::move(wrapped_err)) {}
  bool Is(const base::Error& target) const override;
  bool IsSentinel(const base::Sentinel& target) const override;

  const base::Error ctxErr;      // the context's error: cancelled or deadline exceeded
  const base::Error wrappedErr;  // the last attempt error that was not a context error
};

// The error form: the text above, a WrappedCallErr as detail, `wrapped_err` as cause.
base::Error MakeWrappedCallErr(base::Error ctx_err, base::Error wrapped_err);

}  // namespace cloud::transport::cloudlib
