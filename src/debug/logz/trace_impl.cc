/*
 * Holds the traces and their families and answers the page's questions about them. New takes a
 * trace from the pool, fills it and lists it under its family; AddLine stores lines under the
 * trace's own lock; Finish takes it off the list and drops the owner's reference. Pages hold
 * further references through FamilyList::Copy, and whoever drops the last one empties the trace
 * and returns it to the pool. Shared state sits in one State object that is never deleted. Locks
 * nest one way, a family list's before a trace's, so code holding a trace's lock must not call
 * into its list.
 */
#include "debug/logz/trace_impl.h"

#include <algorithm>
#include <map>
#include <shared_mutex>

#include "base/flag/flag.h"
#include "base/kept_pool.h"
#include "base/log/log.h"
#include "base/replaceable_clock.h"
#include "debug/requestz/time_text.h"

namespace debug::logz {
namespace {

constexpr std::string_view kDeclarer = "halvane3/debug/logz.init";
constexpr int kTabWidth = 8;
constexpr int kPadding = 1;

struct State {
  base::ReplaceableClock clock;
  // Null until DeclareOptions runs; DebugUseAfterFinish answers false until then.
  std::atomic<const base::flag::Cell<bool>*> debug_use_after_finish{nullptr};

  std::shared_mutex families_mu;
  // Entries are added and never erased, so a FamilyList pointer stays valid after families_mu is
  // released.
  std::map<std::string, std::unique_ptr<FamilyList>, std::less<>> families;

  base::KeptPool<TraceImpl> pool;
};

State& TheState() {
  static State* const state = new State;
  return *state;
}

std::int64_t EpochNs(base::TimePoint t) { return std::chrono::nanoseconds(t.time_since_epoch()).count(); }

// Frames that no caller wrote: the C++ and C run-times' and the stack capture's own.
bool RunTimeFrame(const std::string& function) {
  return function.empty() || function == "?" || function.starts_with("std::") || function.starts_with("__") ||
         function.starts_with("base::stackdump::");
}

std::string StackOf(const base::stackdump::Stack* s) { return s == nullptr ? "" : FormatStack(s->Frames()); }

}  // namespace

std::string Event::WhenString(base::TimePoint previous) const {
  return requestz::OtherDayOfMonth(previous, When()) ? requestz::DateTimeText(When()) : requestz::TimeOfDayText(When());
}

TraceImpl::TraceImpl() { events_.reserve(kMaxEvents); }

// Sets the owner's reference, which Finish gives up. The events are not touched: Free has already
// emptied a trace that comes from the pool.
void TraceImpl::Open(std::string_view family, std::string_view title, base::TimePoint start,
                     base::stackdump::Stack stack) {
  family_ = family;
  title_ = title;
  start_ = start;
  stack_ = std::move(stack);
  refs_.store(1, std::memory_order_release);
}

void TraceImpl::AddLine(bool is_err, const std::source_location& where, std::string line) {
  if (DebugUseAfterFinish()) {
    if (const base::stackdump::Stack* finished = finish_stack_.load(std::memory_order_acquire)) {
      base::log::Fatalf("logz: trace used after finish:\nFinished at:\n%s\nUsed at:\n%s\nCreated at:\n%s",
                        StackOf(finished), FormatStack(base::stackdump::Caller(1).Frames()), StackText());
    }
  }
  const base::TimePoint now = Clock().Now();
  {
    std::lock_guard lock(mu_);
    // Copies the line, since it is logged below after the lock is released.
    Event e{line, EpochNs(now), is_err};
    if (events_.size() == kMaxEvents) {
      // Full: slot 0 counts what is dropped, and the newest 99 lines stay.
      discarded_ = discarded_ == 0 ? 2 : discarded_ + 1;
      events_[0].What = base::Sprintf("(%d events discarded)", discarded_);
      // The time of the newest dropped line, so the page's elapsed time for the line after it
      // stays right. It must be read before the shift overwrites slot 1.
      events_[0].WhenEpochNs = events_[1].WhenEpochNs;
      std::move(events_.begin() + 2, events_.end(), events_.begin() + 1);
      events_.back() = std::move(e);
    } else {
      events_.push_back(std::move(e));
    }
    if (is_err) last_error_time_ = now;
  }
  if (is_err) {
    base::log::ErrorDepthf(where, "%s(%s): %s", family_, title_, line);
  } else if (base::log::Verbose v = base::log::VDepth(where, 2)) {
    v.InfoDepthf(where, "%s(%s): %s", family_, title_, line);
  }
}

void TraceImpl::Finish() {
  if (DebugUseAfterFinish()) {
    auto* stack = new base::stackdump::Stack(base::stackdump::Caller(1));
    // One atomic exchange, so that of two threads finishing at once, one is sure to see the
    // other's stack.
    if (const base::stackdump::Stack* first = finish_stack_.exchange(stack, std::memory_order_acq_rel)) {
      base::log::Fatalf(
          "logz: trace used after finish (finish called twice):\nFinished at:\n%s\nUsed at:\n%s\nCreated at:\n%s",
          StackOf(first), StackOf(stack), StackText());
    }
  }
  // Off the list before the reference goes: Copy could otherwise pick up a trace that is being
  // emptied. The lookup also needs family_, which Free clears.
  if (FamilyList* f = FindFamily(family_)) f->Remove(this);
  Unref();
}

void TraceImpl::Unref() {
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) Free();
}

void TraceImpl::Free() {
  if (DebugUseAfterFinish()) return;  // never reused, so a later use shows
  family_.clear();
  title_.clear();
  start_ = base::TimePoint();
  stack_.pc.clear();
  delete finish_stack_.exchange(nullptr, std::memory_order_acq_rel);
  {
    std::lock_guard lock(mu_);
    // clear() keeps the vector's capacity, so the next user of this trace need not grow it again.
    events_.clear();
    last_error_time_ = base::TimePoint();
    discarded_ = 0;
  }
  TheState().pool.Put(this);
}

std::string TraceImpl::When() const { return requestz::DateTimeText(start_); }

std::string TraceImpl::ElapsedTime() const {
  return base::Sprintf("%.6f", std::chrono::duration<double>(Clock().Now() - start_).count());
}

std::string TraceImpl::StackText() const { return FormatStack(stack_.Frames()); }

std::vector<Event> TraceImpl::Events() const {
  std::lock_guard lock(mu_);
  return events_;
}

bool TraceImpl::HasRecentError(base::TimePoint now, base::Duration max_age) const {
  // A zero age asks for every trace, with or without errors. Otherwise the bound is strict: an
  // error exactly 10 seconds old is outside the 10 second bucket.
  if (max_age == base::Duration(0)) return true;
  std::lock_guard lock(mu_);
  return last_error_time_ != base::TimePoint() && now - last_error_time_ < max_age;
}

void FamilyList::Append(TraceImpl* t) {
  std::lock_guard lock(mu_);
  // The list takes no reference of its own; it relies on Finish calling Remove before the owner's
  // is dropped.
  traces_.push_back(t);
}

void FamilyList::Remove(const TraceImpl* t) {
  std::lock_guard lock(mu_);
  if (auto it = std::find(traces_.begin(), traces_.end(), t); it != traces_.end()) traces_.erase(it);
}

int FamilyList::Count(base::TimePoint now, base::Duration max_age) const {
  std::lock_guard lock(mu_);
  return static_cast<int>(
      std::count_if(traces_.begin(), traces_.end(), [&](const TraceImpl* t) { return t->HasRecentError(now, max_age); }));
}

std::vector<TraceImpl*> FamilyList::Copy(base::TimePoint now, base::Duration max_age) const {
  std::vector<TraceImpl*> out;
  std::lock_guard lock(mu_);
  for (TraceImpl* t : traces_) {
    if (!t->HasRecentError(now, max_age)) continue;
    // Taken under the list's lock: a Finish in progress waits in Remove for that lock, so the
    // owner's reference still stands here.
    t->Ref();
    out.push_back(t);
  }
  return out;
}

FamilyList& EnsureFamily(std::string_view name) {
  if (FamilyList* f = FindFamily(name)) return *f;
  State& s = TheState();
  auto made = std::make_unique<FamilyList>();
  std::unique_lock lock(s.families_mu);
  // Another thread may have added the name since the lookup above; its list is then kept and the
  // new one dropped.
  auto [it, inserted] = s.families.try_emplace(std::string(name), std::move(made));
  return *it->second;
}

FamilyList* FindFamily(std::string_view name) {
  State& s = TheState();
  std::shared_lock lock(s.families_mu);
  auto it = s.families.find(name);
  return it == s.families.end() ? nullptr : it->second.get();
}

std::vector<std::string> FamilyNames() {
  State& s = TheState();
  std::shared_lock lock(s.families_mu);
  std::vector<std::string> names;
  for (const auto& [name, f] : s.families) names.push_back(name);
  return names;
}

const base::Clock& Clock() { return TheState().clock.Get(); }

std::shared_ptr<const base::Clock> SetClockForTesting(std::shared_ptr<const base::Clock> clock) {
  return TheState().clock.Replace(std::move(clock));
}

void DeclareOptions() {
  static std::once_flag once;
  std::call_once(once, [] {
    TheState().debug_use_after_finish.store(base::flag::Bool(kDeclarer, "logz_debug_use_after_finish", false,
                                                             "FOR DEBUGGING ONLY. This will slow down the server."),
                                            std::memory_order_release);
  });
}

bool DebugUseAfterFinish() {
  const base::flag::Cell<bool>* cell = TheState().debug_use_after_finish.load(std::memory_order_acquire);
  return cell != nullptr && cell->Load();
}

std::string FormatStack(const std::vector<base::stackdump::Frame>& frames) {
  std::vector<std::pair<std::string, std::string>> rows;
  std::size_t width = 0;
  for (const base::stackdump::Frame& f : frames) {
    if (RunTimeFrame(f.function)) continue;
    rows.emplace_back("#   " + f.function, f.file + ":" + std::to_string(f.line));
    width = std::max(width, rows.back().first.size());
  }
  // The column ends at the first tab stop that leaves one cell of padding after its widest text.
  const std::size_t column = (width + kPadding + kTabWidth - 1) / kTabWidth * kTabWidth;
  std::string out;
  for (const auto& [function, place] : rows) {
    out += function;
    // The tabs needed, rounded up: to reach column 24, a text of 23 takes 1 and a text of 8 takes
    // 2.
    out.append((column - function.size() + kTabWidth - 1) / kTabWidth, '\t');
    out += place;
    out += '\n';
  }
  return out;
}

Trace* New(std::string_view family, std::string_view title) {
  base::stackdump::Stack stack = base::stackdump::Caller(1);
  FamilyList& list = EnsureFamily(family);
  TraceImpl* t = TheState().pool.Take();
  t->Open(family, title, Clock().Now(), std::move(stack));
  // Listed last, so a page cannot meet a trace that is only half filled.
  list.Append(t);
  return t;
}

}  // namespace debug::logz
