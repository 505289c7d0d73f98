// The trace of a long-lived object, its family lists and its pool. Internal to logz.
//
// The trace mutex guards the lines, the last error time and the dropped count; the reference
// count is atomic (the owner's until Finish, one more per page that lists the trace); the finish
// stack is swapped in atomically. Family lists have a mutex each, the registry of families a
// reader/writer lock. Pooled traces are never freed, as with request traces.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/stackdump/stackdump.h"
#include "debug/logz/logz.h"

namespace debug::logz {

inline constexpr std::size_t kMaxEvents = 100;

struct Event {
  std::string What;
  std::int64_t WhenEpochNs = 0;
  bool IsErr = false;

  base::TimePoint When() const { return base::TimePoint(std::chrono::nanoseconds(WhenEpochNs)); }
  // The time of day ("15:04:05.000000") when `previous` falls on the same day of the month,
  // else the full date and time ("2006/01/02 15:04:05.000000").
  std::string WhenString(base::TimePoint previous) const;
};

class TraceImpl final : public Trace {
 public:
  TraceImpl();

  void Finish() override;

  // Starts a life of a pooled trace. REQUIRES: no other thread can reach it yet.
  void Open(std::string_view family, std::string_view title, base::TimePoint start, base::stackdump::Stack stack);
  const std::string& family() const { return family_; }
  const std::string& title() const { return title_; }
  base::TimePoint start() const { return start_; }

  // The creation time ("2006/01/02 15:04:05.000000"), the seconds since it ("%.6f"), the
  // creation stack as text, and a copy of the lines.
  std::string When() const;
  std::string ElapsedTime() const;
  std::string StackText() const;
  std::vector<Event> Events() const;
  // Whether the trace had an error line less than `max_age` before `now`; every trace counts
  // for a max_age of 0.
  bool HasRecentError(base::TimePoint now, base::Duration max_age) const;

  void Ref() { refs_.fetch_add(1, std::memory_order_acq_rel); }
  // Drops one reference; the last one lets the trace go back to the pool (unless the
  // use-after-finish check is on, which keeps it).
  void Unref();

 protected:
  void AddLine(bool is_err, const std::source_location& where, std::string line) override;

 private:
  void Free();

  std::string family_;
  std::string title_;
  base::TimePoint start_;
  base::stackdump::Stack stack_;  // at creation
  std::atomic<const base::stackdump::Stack*> finish_stack_{nullptr};  // with the check: of the first Finish
  mutable std::mutex mu_;
  std::vector<Event> events_;        // guarded by mu_
  base::TimePoint last_error_time_;  // guarded by mu_; the epoch when there was no error
  int discarded_ = 0;                // guarded by mu_
  std::atomic<std::int32_t> refs_{0};
};

// The traces of one family, in the order they were opened.
class FamilyList {
 public:
  void Append(TraceImpl* t);
  // Takes out the first occurrence of `t`.
  void Remove(const TraceImpl* t);
  // How many traces had an error within `max_age`, and those traces, each referenced.
  int Count(base::TimePoint now, base::Duration max_age) const;
  std::vector<TraceImpl*> Copy(base::TimePoint now, base::Duration max_age) const;

 private:
  mutable std::mutex mu_;
  std::vector<TraceImpl*> traces_;  // guarded by mu_
};

// The family of `name`, registered (empty) when missing; or only found.
FamilyList& EnsureFamily(std::string_view name);
FamilyList* FindFamily(std::string_view name);
// Every family name, in byte order.
std::vector<std::string> FamilyNames();

// The package clock, and its replacement for tests (while no other thread uses the package).
const base::Clock& Clock();
std::shared_ptr<const base::Clock> SetClockForTesting(std::shared_ptr<const base::Clock> clock);

// Declares logz_debug_use_after_finish (once); whether it is on.
void DeclareOptions();
bool DebugUseAfterFinish();

// The text of a stack: one "#   function\tfile:line" line per named frame, run-time and stack
// capture frames left out, the file column aligned to tab stops of 8 with one cell of padding.
std::string FormatStack(const std::vector<base::stackdump::Frame>& frames);

}  // namespace debug::logz
