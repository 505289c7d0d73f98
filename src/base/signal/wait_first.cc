#include "base/signal/wait_first.h"

#include <limits>
#include <mutex>
#include <vector>

namespace base {

StopFunc Ending::OnHappen(std::function<void()> f) const {
  return ctx_ ? AfterDone(ctx_, std::move(f)) : signal_.OnClose(std::move(f));
}

std::size_t WaitFirst(std::initializer_list<Ending> ends) {
  std::size_t i = 0;
  for (const Ending& e : ends) {
    if (e.Happened()) return i;
    ++i;
  }
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  Signal any;
  std::mutex mu;
  std::size_t first = kNone;  // guarded by mu
  std::vector<StopFunc> stops;
  stops.reserve(ends.size());
  i = 0;
  for (const Ending& e : ends) {
    stops.push_back(e.OnHappen([&, index = i] {
      {
        std::lock_guard<std::mutex> l(mu);
        if (first == kNone) first = index;
      }
      any.Close();
    }));
    ++i;
  }
  any.Wait();
  // Each stop waits for a run in progress, so none touches these locals after.
  for (StopFunc& stop : stops) stop();
  std::lock_guard<std::mutex> l(mu);
  return first;
}

}  // namespace base
