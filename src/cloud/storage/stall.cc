#include "cloud/storage/stall.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "base/flag/parse.h"
#include "base/format.h"
#include "cloud/platform/stdlog/stdlog.h"

namespace cloud::storage {
namespace {

// A read request that got no answer in time: a time-out, and worth another attempt.
struct StallDetail final : base::ErrorDetail, base::TemporaryDetail {
  bool Timeout() const override { return true; }
  bool Temporary() const override { return true; }
};

base::Error StallError(base::Duration timeout) {
  return base::Error::WithDetail(
      base::Sprintf("storage: the object store did not begin its answer within %ds: %v",
                    std::chrono::duration_cast<std::chrono::seconds>(timeout).count(), base::kErrDeadlineExceeded),
      std::make_shared<const StallDetail>(), base::kErrDeadlineExceeded);
}

namespace http = platform::http;

// What the caller and the exchange's thread share.
struct Exchange {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;       // guarded by mu: the thread has handed over its result
  bool abandoned = false;  // guarded by mu: the caller has given up and will not take it
  std::optional<base::Result<http::Response>> result;  // guarded by mu
  // The body's reads, which the thread watches once it has handed over a response. A read wakes
  // the watcher only when it waits for a read to begin (watcherIdle); otherwise the watcher sleeps
  // until the time-out of the read it watches and looks again then, so that a stream of reads
  // costs no wake-ups.
  bool reading = false;      // guarded by mu: a read waits for bytes
  std::uint64_t reads = 0;   // guarded by mu: the reads begun so far
  base::MonoTime readStart;  // guarded by mu: when the latest read began
  bool watcherIdle = false;  // guarded by mu: the watcher waits for a read to begin
  bool bodyClosed = false;   // guarded by mu
  bool stalled = false;      // guarded by mu: a read got no byte in time and the exchange was cancelled
};

// Everything the exchange's thread owns.
struct Task {
  std::shared_ptr<Exchange> exchange;
  http::Client hc;
  http::Request req;
  std::shared_ptr<bucketDelayManager> delays;
  std::string bucket;
  std::shared_ptr<const base::Clock> clock;
  base::Duration timeout;
  base::CancelFunc cancel;
};

// The response body of a guarded exchange: each read must get a byte within the time-out, or the
// exchange's thread cancels the exchange and the read fails with a retryable stall error.
class guardedBody final : public http::Body {
 public:
  guardedBody(std::unique_ptr<http::Body> inner, std::shared_ptr<Exchange> exchange,
              std::shared_ptr<const base::Clock> clock, base::Duration timeout, base::CancelFunc cancel)
      : inner_(std::move(inner)),
        exchange_(std::move(exchange)),
        clock_(std::move(clock)),
        timeout_(timeout),
        cancel_(std::move(cancel)) {}
  ~guardedBody() override { (void)Close(); }

  base::Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
    Exchange& ex = *exchange_;
    {
      std::lock_guard l(ex.mu);
      if (ex.stalled) return base::Fail(stallError());
      ex.reading = true;
      ++ex.reads;
      ex.readStart = clock_->Monotonic();
      if (ex.watcherIdle) ex.cv.notify_all();
    }
    base::Result<std::size_t> n = inner_->Read(buf);
    std::lock_guard l(ex.mu);
    ex.reading = false;
    if (!n && ex.stalled) return base::Fail(stallError());
    return n;
  }

  base::Error Close() override {
    if (closed_.exchange(true)) return {};
    base::Error err = inner_->Close();
    {
      std::lock_guard l(exchange_->mu);
      exchange_->bodyClosed = true;
      exchange_->cv.notify_all();
    }
    // The caller read the body under the exchange's context, which ends with the body.
    cancel_();
    return err;
  }

 private:
  base::Error stallError() const {
    return base::Errorf("storage: no byte of the answer within %v: %w", base::flag::FormatDuration(timeout_),
                        base::kErrDeadlineExceeded);
  }

  std::unique_ptr<http::Body> inner_;
  std::shared_ptr<Exchange> exchange_;
  std::shared_ptr<const base::Clock> clock_;
  base::Duration timeout_;
  base::CancelFunc cancel_;
  std::atomic<bool> closed_ = false;
};

// The number of exchange threads still running. Never destroyed, so a thread that outlives the
// static destructors never finds it gone.
struct Running {
  std::mutex mu;
  std::condition_variable cv;
  std::size_t count = 0;  // guarded by mu
};
Running& running() {
  static Running* r = new Running;
  return *r;
}

void Started() {
  std::lock_guard l(running().mu);
  ++running().count;
}

void Ended() {
  Running& r = running();
  std::lock_guard l(r.mu);
  --r.count;
  r.cv.notify_all();
}

// Until the body is closed: a read that gets no byte within the time-out cancels the exchange.
void WatchBody(const Task& task) {
  Exchange& ex = *task.exchange;
  std::unique_lock l(ex.mu);
  for (;;) {
    if (!ex.reading && !ex.bodyClosed) {
      ex.watcherIdle = true;
      ex.cv.wait(l, [&] { return ex.reading || ex.bodyClosed; });
      ex.watcherIdle = false;
    }
    if (ex.bodyClosed) return;
    // Reads that begin and end meanwhile do not wake the watcher: at the time-out of this one it
    // looks again, and watches whichever read runs then from that read's start.
    const std::uint64_t read = ex.reads;
    if (task.clock->WaitUntilMonotonic(l, ex.cv, ex.readStart + task.timeout,
                                       [&] { return ex.bodyClosed || !ex.reading || ex.reads != read; })) {
      continue;
    }
    ex.stalled = true;
    l.unlock();
    platform::stdlog::Printf("stalled read-body (%p) cancelled after %fs", &ex,
                             std::chrono::duration<double>(task.timeout).count());
    task.cancel();
    return;
  }
}

void RunExchange(std::unique_ptr<Task> task) {
  const base::MonoTime start = task->clock->Monotonic();
  base::Result<http::Response> result = task->hc.Do(task->req);
  if (result) {
    task->delays->update(task->bucket, task->clock->Monotonic() - start);
  } else if (base::Is(result.error(), base::kErrCanceled)) {
    task->delays->increase(task->bucket);
  }
  std::unique_ptr<http::Body> unwanted;
  bool watch = false;
  {
    Exchange& ex = *task->exchange;
    std::lock_guard l(ex.mu);
    if (ex.abandoned) {
      if (result) unwanted = std::move(result->body);
    } else {
      watch = static_cast<bool>(result);
      ex.result = std::move(result);
      ex.done = true;
      ex.cv.notify_all();
    }
  }
  if (unwanted) (void)unwanted->Close();
  unwanted.reset();
  if (watch) WatchBody(*task);
  task.reset();
  Ended();
}

}  // namespace

base::Result<http::Response> sendWithStallTimeout(const base::ContextPtr& ctx, const http::Client& hc,
                                                  const http::Request& req,
                                                  std::shared_ptr<bucketDelayManager> delays,
                                                  const std::string& bucket) {
  auto [child, cancel] = base::WithCancel(ctx);
  const std::shared_ptr<const base::Clock> clock = ctx->clock();
  auto exchange = std::make_shared<Exchange>();
  const base::Duration timeout = delays->getValue(bucket);

  auto task = std::make_unique<Task>(
      Task{exchange, hc, req.WithContext(child), std::move(delays), bucket, clock, timeout, cancel});
  Started();
  try {
    std::thread(RunExchange, std::move(task)).detach();
  } catch (const std::system_error& e) {
    Ended();
    cancel();
    return base::Fail(base::Errorf("storage: cannot start the read request: %s", e.what()));
  }

  std::unique_lock l(exchange->mu);
  if (!clock->WaitFor(l, exchange->cv, timeout, [&] { return exchange->done; })) {
    exchange->abandoned = true;
    l.unlock();
    platform::stdlog::Printf("stalled read-req (%p) cancelled after %fs", &req,
                             std::chrono::duration<double>(timeout).count());
    cancel();
    return base::Fail(StallError(timeout));
  }
  base::Result<http::Response> result = std::move(*exchange->result);
  l.unlock();
  if (!result) {
    cancel();
    return result;
  }
  result->body = std::make_unique<guardedBody>(std::move(result->body), std::move(exchange), clock, timeout, cancel);
  return result;
}

bool awaitStallGuardedExchanges(base::Duration limit) {
  Running& r = running();
  std::unique_lock l(r.mu);
  return r.cv.wait_for(l, limit, [&] { return r.count == 0; });
}

}  // namespace cloud::storage
