#include "cloud/storage/stall.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "base/format.h"
#include "cloud/platform/stdlog/stdlog.h"

namespace cloud::storage {
namespace {

namespace http = platform::http;

// What the caller and the exchange's thread share.
struct Exchange {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;       // guarded by mu: the thread has handed over its result
  bool abandoned = false;  // guarded by mu: the caller has given up and will not take it
  std::optional<base::Result<http::Response>> result;  // guarded by mu
};

// Everything the exchange's thread owns.
struct Task {
  std::shared_ptr<Exchange> exchange;
  http::Client hc;
  http::Request req;
  std::shared_ptr<bucketDelayManager> delays;
  std::string bucket;
  std::shared_ptr<const base::Clock> clock;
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

void RunExchange(std::unique_ptr<Task> task) {
  const base::MonoTime start = task->clock->Monotonic();
  base::Result<http::Response> result = task->hc.Do(task->req);
  if (result) {
    task->delays->update(task->bucket, task->clock->Monotonic() - start);
  } else if (base::Is(result.error(), base::kErrCanceled)) {
    task->delays->increase(task->bucket);
  }
  std::unique_ptr<http::Body> unwanted;
  {
    Exchange& ex = *task->exchange;
    std::lock_guard l(ex.mu);
    if (ex.abandoned) {
      if (result) unwanted = std::move(result->body);
    } else {
      ex.result = std::move(result);
      ex.done = true;
      ex.cv.notify_all();
    }
  }
  if (unwanted) (void)unwanted->Close();
  unwanted.reset();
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

  auto task = std::make_unique<Task>(Task{exchange, hc, req.WithContext(child), std::move(delays), bucket, clock});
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
    return base::Fail(base::kErrDeadlineExceeded);
  }
  base::Result<http::Response> result = std::move(*exchange->result);
  l.unlock();
  if (!result) {
    cancel();
    return result;
  }
  // The caller reads the body under the exchange's context, which ends with the body.
  result->body = http::WithCloseFunc(std::move(result->body), cancel);
  return result;
}

bool awaitStallGuardedExchanges(base::Duration limit) {
  Running& r = running();
  std::unique_lock l(r.mu);
  return r.cv.wait_for(l, limit, [&] { return r.count == 0; });
}

}  // namespace cloud::storage
