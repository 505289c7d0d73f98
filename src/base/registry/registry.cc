#include "base/registry/registry.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/flag/parse.h"
#include "base/format.h"
#include "base/stackdump/stackdump.h"
#include "base/toollog/toollog.h"

namespace halvane::registry {
namespace {

std::atomic<int> start_state{0};

// Where a function was registered: kept as program counters, since naming frames reads the
// executable's debug information and start-up registers many functions; named only when a
// report needs the text.
struct Source {
  std::string header;
  base::stackdump::Stack stack;

  std::string Text() const { return header + stack.String(); }
};

struct InitFunc {
  std::function<void()> fn;
  Source source;  // from the function that registered it
};

struct FlushHandler {
  std::function<void()> fn;
  Source source;  // from OnFlush itself, in the registering thread
};

struct Registries {
  std::vector<InitFunc> inits;  // start-up thread only
  std::size_t inits_run = 0;    // how many of them RunInitsForTest has run
  std::mutex mu;                // guards handlers
  std::vector<FlushHandler> handlers;
  std::mutex flushing;  // held while handlers run
};

Registries& Reg() {
  static auto* r = new Registries();
  return *r;
}

std::vector<FlushHandler> CopyHandlers() {
  Registries& r = Reg();
  std::lock_guard<std::mutex> l(r.mu);
  return r.handlers;
}

// Runs handlers newest first under the flushing mutex; `next(i)` after handler i may stop it.
void RunNewestFirst(const std::vector<FlushHandler>& handlers, const std::function<bool(std::size_t)>& next) {
  std::lock_guard<std::mutex> l(Reg().flushing);
  for (std::size_t i = handlers.size(); i-- > 0;) {
    handlers[i].fn();
    if (next && !next(i)) return;
  }
}

// What one FlushWithTimeout has seen so far, shared with its task.
struct Progress {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<base::MonoTime> finish;  // monotonic
  std::size_t last = 0;  // position of the last handler that finished; starts at the count
  bool done = false;
};

std::string Dur(base::Duration d) { return base::flag::FormatDuration(d); }

}  // namespace

void Init() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The task lives as long as the process; it is never joined.
    RegisterInit([] { [[maybe_unused]] static auto* flusher = new std::jthread(StartStartupFlusher()); });
    RegisterInit(&base::toollog::Init);
  });
}

std::jthread StartStartupFlusher(std::shared_ptr<const base::Clock> clock) {
  return std::jthread([clock = std::move(clock)](std::stop_token stop) {
    std::mutex mu;
    std::condition_variable cv;
    std::stop_callback wake(stop, [&] {
      std::lock_guard<std::mutex> l(mu);
      cv.notify_all();
    });
    std::unique_lock<std::mutex> l(mu);
    if (clock->WaitFor(l, cv, std::chrono::seconds(3), [&] { return stop.stop_requested(); })) return;
    l.unlock();
    Flush();
  });
}

bool Initialized() { return start_state.load(std::memory_order_relaxed) == 1; }

bool InitBegun() { return start_state.load(std::memory_order_relaxed) != 0; }

void SetInitializedForTest(bool started) { start_state.store(started ? 1 : 0); }

void RegisterInit(std::function<void()> fn) {
  Reg().inits.push_back({std::move(fn), {base::stackdump::HeaderLine(), base::stackdump::Caller(1)}});
}

std::size_t RegisteredInitCount() { return Reg().inits.size(); }

void RunInitsForTest() {
  Registries& r = Reg();
  if (!Initialized()) start_state.store(2);
  // A start-up function may register another; it runs in its turn.
  while (r.inits_run < r.inits.size()) {
    const std::function<void()> fn = r.inits[r.inits_run++].fn;
    fn();
  }
  SetInitializedForTest(true);
}

void OnFlush(std::function<void()> fn) {
  Source source{base::stackdump::HeaderLine(), base::stackdump::Caller(0)};
  Registries& r = Reg();
  std::lock_guard<std::mutex> l(r.mu);
  r.handlers.push_back({std::move(fn), std::move(source)});
}

void ClearFlushHandlersForTest() {
  Registries& r = Reg();
  std::lock_guard<std::mutex> l(r.mu);
  r.handlers.clear();
}

void Flush() { RunNewestFirst(CopyHandlers(), nullptr); }

bool IsFlushing() {
  std::unique_lock<std::mutex> l(Reg().flushing, std::try_to_lock);
  return !l.owns_lock();
}

std::pair<std::shared_future<void>, base::Error> FlushWithTimeout(std::chrono::nanoseconds limit,
                                                                  const std::shared_ptr<const base::Clock>& clock) {
  // Intervals and the limit are monotonic: a wall-clock jump neither cuts nor stretches them.
  const base::MonoTime start = clock->Monotonic();
  const base::MonoTime deadline = start + limit;
  auto handlers = std::make_shared<const std::vector<FlushHandler>>(CopyHandlers());
  auto progress = std::make_shared<Progress>();
  progress->finish.assign(handlers->size(), base::MonoTime());
  progress->last = handlers->size();
  auto promise = std::make_shared<std::promise<void>>();
  std::shared_future<void> done = promise->get_future().share();

  std::thread([handlers, progress, promise, clock, deadline] {
    RunNewestFirst(*handlers, [&](std::size_t i) {
      std::lock_guard<std::mutex> l(progress->mu);
      progress->finish[i] = clock->Monotonic();
      progress->last = i;
      return progress->finish[i] < deadline;
    });
    {
      std::lock_guard<std::mutex> l(progress->mu);
      progress->done = true;
    }
    progress->cv.notify_all();
    promise->set_value();
  }).detach();

  std::unique_lock<std::mutex> l(progress->mu);
  if (clock->WaitUntilMonotonic(l, progress->cv, deadline, [&] { return progress->done; })) return {done, base::Error()};
  const std::size_t k = progress->last;
  if (k == 0) return {done, base::Error()};
  std::string report;
  base::MonoTime previous = start;
  for (std::size_t i = handlers->size(); i-- > k;) {
    report += base::Sprintf("flusher %d took %v, source:\n%s\n", i, Dur(progress->finish[i] - previous),
                            (*handlers)[i].source.Text());
    previous = progress->finish[i];
  }
  report += base::Sprintf("flusher %d is taking %v, source:\n%s\n", k - 1, Dur(clock->Monotonic() - previous),
                          (*handlers)[k - 1].source.Text());
  return {done, base::Errorf("halvane.FlushWithTimeout: timed out, executing flush handlers exceeded %v (%d "
                             "flushers remaining), profile:\n%s",
                             Dur(limit), k - 1, report)};
}

}  // namespace halvane::registry
