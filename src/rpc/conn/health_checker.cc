/*
 * Decides when a connection gets a health check and when it counts as dead. The public methods
 * lock the mutex in a shared State and work on its fields, while a one-shot timer reaches the same
 * State through a weak pointer. Each tick calls run, which reads the connection's times, sends a
 * check if one is due and picks the earliest coming deadline. The tick then re-arms the timer with
 * that delay, or stores the status and calls the unreachable callback, leaving the timer unarmed.
 */
#include "rpc/conn/health_checker.h"

#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>
#include <utility>

#include "base/flag/parse.h"
#include "base/format.h"
#include "base/log/log.h"
#include "base/saturate.h"
#include "base/timer/timer.h"
#include "host/tracing/unixtime/unixtime.h"
#include "rpc/observability/subsetting/acmrandom/acmrandom.h"
#include "rpc/proto/channel_options.pb.h"
#include "rpc/proto/rpc.pb.h"
#include "rpc/rpcstatus/rpcstatus.h"

namespace rpc {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

constexpr int kVersion4 = 4;
constexpr int kVersion5 = 5;
constexpr base::Duration kDefaultFailureDelay = seconds(20);
constexpr base::Duration kMinFailureDelay = seconds(2);
constexpr base::Duration kV5ResponseWait = seconds(10);
constexpr base::Duration kMinDelay = seconds(1);
constexpr std::int64_t kJitterNanos = 100'000'000;
constexpr std::int64_t kRoundingNanos = 10'000'000;

// `t` + `d`, held at the end of the time range instead of wrapping, since a server may announce
// an FDD of centuries.
base::TimePoint Later(base::TimePoint t, base::Duration d) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(t.time_since_epoch().count(), nanoseconds(d).count(), &sum)) {
    // A sum can only overflow in the direction of `d`, so its sign picks the end of the range.
    return d.count() > 0 ? base::TimePoint::max() : base::TimePoint::min();
  }
  return base::TimePoint(nanoseconds(sum));
}

std::int64_t UnixNanos(base::TimePoint t) {
  return std::chrono::duration_cast<nanoseconds>(t.time_since_epoch()).count();
}

// The nearest multiple of the rounding step, halves up.
std::int64_t RoundToStep(std::int64_t ns) {
  std::int64_t down = ns - ns % kRoundingNanos;
  // `%` takes the sign of `ns`, so a negative time needs one more step to reach the multiple
  // below: -3 ms gives -10 ms here, then rounds up to 0.
  if (ns % kRoundingNanos < 0) down -= kRoundingNanos;
  return ns - down >= kRoundingNanos / 2 ? down + kRoundingNanos : down;
}

std::string TimeText(base::TimePoint t) { return host::tracing::unixtime::Nano{nanoseconds(UnixNanos(t))}.String(); }

}  // namespace

struct healthChecker::State : std::enable_shared_from_this<State> {
  explicit State(std::shared_ptr<const base::Clock> c) : clock(std::move(c)) {}

  // The defaults, for a field still unset. REQUIRES: mu.
  void applyDefaults() {
    // Zero stands for unset in both fields.
    if (version == 0) version = kVersion4;
    if (failureDelay.count() == 0) failureDelay = kDefaultFailureDelay;
  }

  base::status::Status timedOut(const healthState& hs) const {
    return base::status::Status(rpcstatus::RPCSpace(), rpcstatus::kUnreachable,
                                base::Sprintf("RPC connection timed out: FDD %s, last read %s",
                                              base::flag::FormatDuration(failureDelay), TimeText(hs.LastRead)));
  }

  // One check at `now`: the delay to the next one, or a status when the connection is
  // unreachable (then no delay). REQUIRES: mu.
  std::pair<base::Duration, base::status::Status> run(base::TimePoint now) {
    if (closed || conn == nullptr) return {base::Duration(0), {}};
    const healthState hs = conn->healthCheckState();
    // A version 4 check counts as a write from the moment it is sent, so a second run at the same
    // instant does not send another.
    const base::TimePoint lastWrite = lastV4Request > hs.LastWrite ? lastV4Request : hs.LastWrite;
    std::optional<base::TimePoint> next;
    // Keeps the earliest deadline still ahead; one at or before `now` is dropped.
    auto offer = [&](base::TimePoint candidate) {
      if (candidate > now && (!next || candidate < *next)) next = candidate;
    };

    if (version == kVersion5) {
      const base::TimePoint readBy = Later(hs.LastRead, failureDelay);
      offer(readBy);
      if (readBy > now) {
        // A read has moved the deadline ahead again, so the next silence must send a new request.
        lastV5Request.reset();
      } else {
        if (!lastV5Request) {
          if (auto v = base::log::V(2)) v.Infof("%v: health check v5 sending check", String());
          conn->sendHealthCheck(RPC_Request::HEALTH_CHECK_REQUEST);
          lastV5Request = now;
        }
        // With an FDD of 20 s and a last read at 0 s, a check at 20 s sends the request, one at 23
        // s waits 7 s more, and one at 30 s gives up.
        const base::TimePoint answerBy = Later(*lastV5Request, kV5ResponseWait);
        offer(answerBy);
        if (answerBy <= now) {
          if (auto v = base::log::V(2)) v.Infof("%v: health check v5 timeout", String());
          return {base::Duration(0), timedOut(hs)};
        }
      }
    } else {
      const base::TimePoint readBy = Later(hs.LastRead, failureDelay);
      offer(readBy);
      if (readBy <= now) {
        if (auto v = base::log::V(2)) {
          v.Infof("%v: health check V4 timeout: FDD %v delay %v", String(), base::flag::FormatDuration(failureDelay),
                  base::flag::FormatDuration(now - hs.LastRead));
        }
        return {base::Duration(0), timedOut(hs)};
      }
      const base::Duration half = failureDelay / 2;
      // With an FDD of 20 s, a read 18 s ago and a write 15 s ago, a check goes out and offers 10
      // s, but the read deadline 2 s away wins.
      if (Later(lastWrite, half) <= now) {
        if (auto v = base::log::V(2)) v.Infof("%v: health check V4 sending status", String());
        conn->sendHealthCheck(RPC_Request::HEALTH_CHECK);
        lastV4Request = now;
        offer(Later(now, half));
      } else {
        offer(Later(lastWrite, half));
      }
    }

    base::Duration d = next ? *next - now : base::Duration(0);
    if (d < kMinDelay) d = kMinDelay;
    const std::int64_t jitter = rand.Uniform(kJitterNanos);
    // The wake-up time is rounded, not the delay, so the delay can fall up to 5 ms short of the 1
    // s minimum.
    const std::int64_t at = UnixNanos(Later(now, d + nanoseconds(jitter)));
    return {nanoseconds(RoundToStep(at) - UnixNanos(now)), {}};
  }

  // The timer's function.
  void tick() {
    std::unique_lock lock(mu);
    if (closed) return;
    auto [delay, st] = run(clock->Now());
    if (st.is_null()) {
      timer.Reset(delay);
      return;
    }
    status = st;
    std::function<void()> unreachable = onUnreachable;
    // The callback runs unlocked so that it can call the checker's locking methods without
    // deadlock.
    lock.unlock();
    if (unreachable) unreachable();
  }

  void arm(base::Duration delay) {
    // A strong pointer would form a cycle, since State owns the timer whose function would own
    // State.
    std::weak_ptr<State> self = weak_from_this();
    timer = base::AfterFunc(clock, delay, [self] {
      if (auto s = self.lock()) s->tick();
    });
  }

  // Takes no lock, because run calls it with mu held.
  std::string String() const { return base::Sprintf("healthChecker(%p)", static_cast<const void*>(this)); }

  const std::shared_ptr<const base::Clock> clock;
  std::mutex mu;  // guards every field below
  int version = 0;
  base::Duration failureDelay{0};
  base::TimePoint lastV4Request{};
  std::optional<base::TimePoint> lastV5Request;  // none while no request is outstanding
  // Not owned. Its operations run under mu, so they must not call back into the checker's locking
  // methods.
  healthCheckable* conn = nullptr;
  std::function<void()> onUnreachable;
  base::Timer timer;
  bool closed = false;
  base::status::Status status;
  observability::subsetting::acmrandom::Rand rand{1};
};

healthChecker::healthChecker(std::shared_ptr<const base::Clock> clock)
    : state_(std::make_shared<State>(std::move(clock))) {}

healthChecker::~healthChecker() { Close(); }

void healthChecker::Start(healthCheckable* conn, std::function<void()> onUnreachable) {
  State& s = *state_;
  std::lock_guard lock(s.mu);
  if (s.closed) return;
  s.applyDefaults();
  s.conn = conn;
  s.onUnreachable = std::move(onUnreachable);
  const base::TimePoint now = s.clock->Now();
  // Must precede run, which draws the jitter; the start time as seed lets checkers started at
  // different instants draw different delays.
  s.rand.Reset(static_cast<std::uint32_t>(UnixNanos(now) & 0x7FFFFFFF));
  // The status is dropped: a connection already dead yields a zero delay, and the first tick
  // reaches the verdict again and reports it.
  s.arm(s.run(now).first);
}

void healthChecker::Close() {
  State& s = *state_;
  std::lock_guard lock(s.mu);
  // A tick already waiting for mu sees this flag and returns before touching the connection.
  s.closed = true;
  s.timer.Stop();
}

void healthChecker::SetFailureDelay(const RPC_FailureDetectionDelayOption* option) {
  if (option == nullptr) return;
  State& s = *state_;
  std::lock_guard lock(s.mu);
  if (s.closed) return;
  // Comes first so that an option without a positive `fdd` keeps the default rather than leaving
  // zero.
  s.applyDefaults();
  if (option->fdd() > 0) {
    s.failureDelay = base::SecondsToDuration(std::trunc(option->fdd()));
    // 0.5 truncates to zero, which would read as unset and turn into 20 s; the minimum makes it 2
    // s.
    if (s.failureDelay < kMinFailureDelay) s.failureDelay = kMinFailureDelay;
  }
  s.version = option->health_check_version() == kVersion5 ? kVersion5 : kVersion4;
  if (s.timer.Stop()) s.timer.Reset(base::Duration(0));
}

RPC_FailureDetectionDelayOption healthChecker::FailureDelay() {
  State& s = *state_;
  std::lock_guard lock(s.mu);
  s.applyDefaults();
  RPC_FailureDetectionDelayOption option;
  option.set_fdd(std::chrono::duration<double>(s.failureDelay).count());
  option.set_health_check_version(s.version);
  return option;
}

base::status::Status healthChecker::Status() {
  std::lock_guard lock(state_->mu);
  return state_->status;
}

std::pair<base::Duration, base::status::Status> healthChecker::run(base::TimePoint now) {
  std::lock_guard lock(state_->mu);
  // Hands the verdict to the caller alone: the stored status, the timer and the callback are left
  // as they were.
  return state_->run(now);
}

std::string healthChecker::String() const { return state_->String(); }

}  // namespace rpc
