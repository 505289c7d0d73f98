#include "base/timer/ticker.h"

#include <mutex>
#include <utility>

#include "base/timer/timer.h"

namespace base {

struct Ticker::State {
  std::shared_ptr<const Clock> clock;
  std::function<void(TimePoint)> on_tick;  // set once, before the timer starts
  std::mutex mu;                           // guards what follows
  Duration period{};
  MonoTime next;  // when the next tick is due
  bool stopped = false;
  Timer timer;  // its function holds the state weakly, so a dropped Ticker ends it

  static void Fire(const std::weak_ptr<State>& weak) {
    std::shared_ptr<State> s = weak.lock();
    if (!s) return;
    {
      std::lock_guard<std::mutex> l(s->mu);
      const MonoTime now = s->clock->Monotonic();
      // Stopped, or reset while this run was on its way: the timer is already where it belongs.
      if (s->stopped || now < s->next) return;
      const auto missed = (now - s->next) / s->period;
      s->next += s->period * (missed + 1);
      s->timer.Reset(s->next - now);
    }
    s->on_tick(s->clock->Now());
  }
};

Ticker::Ticker(std::shared_ptr<const Clock> clock, Duration period, std::function<void(TimePoint)> on_tick)
    : state_(std::make_shared<State>()) {
  state_->clock = std::move(clock);
  state_->on_tick = std::move(on_tick);
  std::lock_guard<std::mutex> l(state_->mu);
  state_->period = period;
  state_->next = state_->clock->Monotonic() + period;
  std::weak_ptr<State> weak = state_;
  state_->timer = AfterFunc(state_->clock, period, [weak] { State::Fire(weak); });
}

Ticker::~Ticker() { Stop(); }
Ticker::Ticker(Ticker&&) noexcept = default;
Ticker& Ticker::operator=(Ticker&& other) noexcept {
  if (this != &other) {
    Stop();
    state_ = std::move(other.state_);
  }
  return *this;
}

void Ticker::Stop() const {
  if (!state_) return;
  std::lock_guard<std::mutex> l(state_->mu);
  state_->stopped = true;
  state_->timer.Stop();
}

void Ticker::Reset(Duration period) const {
  if (!state_) return;
  std::lock_guard<std::mutex> l(state_->mu);
  state_->stopped = false;
  state_->period = period;
  state_->next = state_->clock->Monotonic() + period;
  state_->timer.Reset(period);
}

}  // namespace base
