#include "base/rate/drop_report.h"

#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/timer/timer.h"

namespace base::rate {

struct DropReport::State {
  State(Duration interval, std::shared_ptr<const Clock> clock, Line line)
      : interval(interval), clock(std::move(clock)), line(std::move(line)) {}

  // Writes the line for what is pending, if anything. REQUIRES: mu held.
  void WriteLocked() {
    if (pending == 0) return;
    line(std::exchange(pending, 0), cause);
    last_line = clock->Monotonic();
  }

  // Sets the timer for the end of the interval that the last line started. REQUIRES: mu held.
  void ArmLocked(const std::shared_ptr<State>& self) {
    armed = true;
    timer = AfterFuncFrom(clock, *last_line, interval, [weak = std::weak_ptr<State>(self)] {
      if (const std::shared_ptr<State> state = weak.lock()) state->OnTimer(state);
    });
  }

  // The end of the interval: names what is pending, unless a flush wrote a line since the timer
  // was set, which starts the interval over.
  void OnTimer(const std::shared_ptr<State>& self) {
    std::lock_guard lock(mu);
    armed = false;
    if (pending == 0) return;
    if (clock->Monotonic() - *last_line < interval) {
      ArmLocked(self);
      return;
    }
    WriteLocked();
  }

  const Duration interval;
  const std::shared_ptr<const Clock> clock;
  const Line line;

  // Held while a line is written, so that lines come one at a time and in the order of their
  // counts. Recursive because writing a line may flush this same report (the logger's fatal path
  // runs the process's flush handlers), which then finds nothing pending.
  std::recursive_mutex mu;
  std::int64_t pending = 0;           // drops not yet named; guarded by mu
  std::string cause;                  // of the latest of them; guarded by mu
  std::optional<MonoTime> last_line;  // when the last line was written; guarded by mu
  bool armed = false;                 // the timer is set; guarded by mu
  Timer timer;                        // guarded by mu
};

DropReport::DropReport(Duration interval, std::shared_ptr<const Clock> clock, Line line)
    : state_(std::make_shared<State>(interval, std::move(clock), std::move(line))) {}

DropReport::~DropReport() {
  std::lock_guard lock(state_->mu);
  state_->WriteLocked();
  state_->timer.Stop();
}

void DropReport::Add(std::int64_t n, std::string_view cause) {
  if (n <= 0) return;
  State& s = *state_;
  std::lock_guard lock(s.mu);
  s.pending += n;
  s.cause.assign(cause);
  if (!s.last_line || s.clock->Monotonic() - *s.last_line >= s.interval) {
    s.WriteLocked();
  } else if (!s.armed) {
    s.ArmLocked(state_);
  }
}

void DropReport::Flush() {
  std::lock_guard lock(state_->mu);
  state_->WriteLocked();
}

}  // namespace base::rate
