// The stall-guarded exchange of an XML read attempt: the response headers must arrive within the
// bucket's current read-stall timeout (dynamic_delay.h), and then each read of the body must get
// a byte within the same time-out, or the attempt is given up with a deadline error, which
// ShouldRetry takes as worth another attempt (a reader reopens at its first unseen byte).
//
// Each exchange runs in a thread of its own that shares only a reference-counted state with the
// caller, and that watches the body's reads until the body is closed. Once the caller has given
// up, that thread owns whatever the exchange yields and closes any response body it gets; the
// exchange itself ends promptly, since giving up cancels its context. Any thread may call; the
// client and the manager are shared with the exchange's thread for as long as it runs.
#pragma once

#include <memory>
#include <string>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "cloud/platform/http/client.h"
#include "cloud/platform/http/request.h"
#include "cloud/storage/dynamic_delay.h"

namespace cloud::storage {

// Sends `req` on `hc` under a cancellable child of `ctx` and waits, on the clock of `ctx`, for the
// response headers or the bucket's timeout, whichever comes first.
//   - In time: the response (or the exchange's error); a response's body keeps the child context
//     until it is closed. The bucket's timeout moves by the latency (dynamicDelay::update). A
//     read of the body that gets no byte within the timeout logs "stalled read-body (<exchange>)
//     cancelled after <seconds>s", cancels the child context and fails, as does every later
//     read, with "storage: no byte of the answer within <timeout>: context deadline exceeded"
//     (which counts as base::kErrDeadlineExceeded); the bucket's timeout stays as it was.
//   - Too late: one line "stalled read-req (<request>) cancelled after <seconds>s" on the standard
//     logger, the child context cancelled, and "storage: the object store did not begin its
//     answer within <seconds>s" wrapping base::kErrDeadlineExceeded. The cancelled exchange
//     raises the bucket's timeout.
// REQUIRES: `delays` is not null.
base::Result<platform::http::Response> sendWithStallTimeout(const base::ContextPtr& ctx,
                                                            const platform::http::Client& hc,
                                                            const platform::http::Request& req,
                                                            std::shared_ptr<bucketDelayManager> delays,
                                                            const std::string& bucket);

// For tests: waits (in real time, at most `limit`) until no stall-guarded exchange runs any more;
// false when some still run after `limit`.
bool awaitStallGuardedExchanges(base::Duration limit);

}  // namespace cloud::storage
