// base::rate::DropReport: counts what a busy path drops and names it in the log without naming
// every drop: the first drop is named at once, and the drops counted within the interval after a
// line are named together by one line when that interval ends, whether or not more drops come.
// Flush names what is pending at once, for the moments when it must not wait: the owner calls it
// when writing resumes, when it is flushed and when it stops; going away flushes too. So every
// drop is named by exactly one line, and the numbers of the lines add up to every drop counted.
//
// A line names the count since the last line and the cause of the latest of those drops. Any
// thread may count and flush; the lines are written one at a time, on the counting or flushing
// thread or on the clock's timer thread (base/timer/timer.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "base/clock.h"

namespace base::rate {

class DropReport {
 public:
  // Writes the line that names `count` drops, the latest of them for `cause`. It must not call
  // back into the DropReport that runs it.
  using Line = std::function<void(std::int64_t count, std::string_view cause)>;

  DropReport(Duration interval, std::shared_ptr<const Clock> clock, Line line);
  // Names what is pending.
  ~DropReport();
  DropReport(const DropReport&) = delete;
  DropReport& operator=(const DropReport&) = delete;

  // Counts `n` drops for `cause`: named at once when no line was written within the interval,
  // else by the line at the interval's end.
  void Add(std::int64_t n, std::string_view cause);
  // Names the drops not yet named, at once; nothing when there are none.
  void Flush();

 private:
  struct State;
  std::shared_ptr<State> state_;  // shared with the pending timer, which holds it weakly
};

}  // namespace base::rate
