// Invoke: one cloud API call under its call options, with failed attempts retried after the
// pauses of the invocation's retryer until the retryer gives up or the context ends.
//
// Invoke runs in the caller's thread and starts none of its own; a pause blocks that thread
// until it has passed or the context ends. Unless the options limit the attempts, the
// context's deadline bounds the whole call.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "cloud/transport/hurm/call_option.h"

namespace cloud::transport::hurm {

// One attempt of the call: it gets the attempt's context and a copy of the settings, returns
// the empty error on success and keeps its own result for its caller to read.
using APICall = std::function<base::Error(const base::ContextPtr& ctx, CallSettings settings)>;

// The waiting routine between attempts, of the shape of Sleep.
using SleepFunc = std::function<base::Error(const base::ContextPtr& ctx, base::Duration d)>;

// Resolves `opts` in order into a zeroed CallSettings and runs the attempt loop with Sleep.
// Returns the empty error after the first successful attempt; otherwise the final attempt's
// error (as an APIError's error form where it parses as one), or the context's error when the
// context ends during a pause.
base::Error Invoke(const base::ContextPtr& ctx, const APICall& call, std::span<const CallOptionPtr> opts);
base::Error Invoke(const base::ContextPtr& ctx, const APICall& call, std::initializer_list<CallOptionPtr> opts = {});

// Waits for `d`: the empty error once it has passed, the context's error (cancelled or
// deadline exceeded) when the context ends first.
base::Error Sleep(const base::ContextPtr& ctx, base::Duration d);

// The attempt loop behind Invoke, with the waiting routine as a parameter.
//   - A context without deadline gets one after `settings.timeout` (when that is not 0).
//   - With the feature METRICS, the attempts' context carries a TransportTelemetryData for the
//     transport to fill, and the call is recorded (recordMetric) whatever its outcome.
//   - With the feature TRACING, each attempt's context carries the telemetry value
//     "resend_count": "0" for the first attempt, "1" for the next, ...
//   - An error whose text shows that the server's certificate could not be verified (its chain,
//     its validity or the host name it is for) is final and returned as it is: no retry can
//     mend a trust store or a certificate.
//   - The retryer factory runs at the first failure only, so each invocation starts with a
//     fresh back-off; no factory, or a factory that gives none, means one attempt.
//   - Each attempt runs under `settings.attempt_timeout` when that is set (WithAttemptTimeout),
//     and no attempt follows number `settings.max_attempts` when that is set.
base::Error invoke(const base::ContextPtr& ctx, const APICall& call, const CallSettings& settings,
                   const SleepFunc& sleep);

// `ctx` with the telemetry value "resend_count" set to the decimal text of `count`.
base::ContextPtr withRetryCount(base::ContextPtr ctx, std::int64_t count);

}  // namespace cloud::transport::hurm
