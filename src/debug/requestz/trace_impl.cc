/*
 * Runs a trace from pool to pool. New takes a pooled object and its first reference, opens it
 * under a random id and puts it in the family's active set; logging then adds events under the
 * trace's mutex. Finish takes it out of the active set, offers it to the latency buckets it
 * matches and drops New's reference. The last Unref clears the span index, feeds the recycler,
 * resets the object and pools it. Recyclers and the shared indexes are called with the trace's
 * mutex released.
 */
#include "debug/requestz/trace_impl.h"

#include <chrono>
#include <utility>

#include "base/rand/rand.h"
#include "base/stackdump/stackdump.h"
#include "cloud/platform/stdlog/stdlog.h"
#include "debug/requestz/histogram.h"
#include "debug/requestz/registry.h"
#include "debug/requestz/time_text.h"

namespace debug::requestz {
namespace {

namespace stdlog = cloud::platform::stdlog;

constexpr std::size_t kMaxStackText = 4096;
// With 4 slots AddEvent puts its marker at (4 - 1) / 2 = 1, and the slot after it, which it also
// reads, still exists.
constexpr std::size_t kSmallestMaxEvents = 4;

// The stack of the calling thread from the caller of the function that calls this.
std::string StackText() {
  std::string text = base::stackdump::CallerText(2);
  if (text.size() > kMaxStackText) text.resize(kMaxStackText);
  return text;
}

// Ignores text and markers. The test is needed because a marker that took over a recyclable
// event's slot keeps that event's Recyclable flag, so Unref gathers it too.
void Recycle(const Recycler& recycler, const EventWhat& what) {
  if (const Value* v = std::get_if<Value>(&what)) recycler(*v);
}

}  // namespace

std::string Discarded::String() const { return base::Sprintf("(%d events discarded)", count); }

std::string Event::WhatString() const {
  return std::visit(
      [](const auto& w) -> std::string {
        using W = std::decay_t<decltype(w)>;
        if constexpr (std::is_same_v<W, std::string>) {
          return w;
        } else if constexpr (std::is_same_v<W, Value>) {
          return w ? w->String() : "<nil>";
        } else {
          // A further alternative of EventWhat needs a String() of its own, or this does not
          // compile.
          return w.String();
        }
      },
      What);
}

std::string Event::WhenString() const { return NewDay ? DateTimeText(When) : TimeOfDayText(When); }

std::string Event::String() const {
  // Elapsed is printed in seconds: 5 ms gives 0.005000.
  return base::Sprintf("%26s %6.6f %s", WhenString(), std::chrono::duration<double>(Elapsed).count(), WhatString());
}

TraceImpl::TraceImpl() { events_.reserve(max_events_); }

void TraceImpl::Open(std::uint64_t id, std::string_view family, std::string_view method, base::TimePoint start) {
  std::lock_guard lock(mu_);
  id_ = id;
  family_ = family;
  method_ = method;
  start_ = start;
}

// Returns a copy, so the caller can format events while other threads go on logging.
std::vector<Event> TraceImpl::Events() const {
  std::lock_guard lock(mu_);
  return events_;
}

void TraceImpl::LazyLog(Value x, bool sensitive) { AddEvent(std::move(x), /*recyclable=*/true, sensitive); }

void TraceImpl::AddText(std::string text) { AddEvent(std::move(text), false, false); }

void TraceImpl::AddLazyText(Value text) { AddEvent(std::move(text), false, false); }

void TraceImpl::AddEvent(EventWhat what, bool recyclable, bool sensitive) {
  if (DebugUseAfterFinish()) {
    std::string finished;
    {
      // Copied out so that the log call runs without the mutex. The stack is non-empty once Finish
      // has run with the check on; the late event is still recorded below.
      std::lock_guard lock(mu_);
      finished = finish_stack_;
    }
    if (!finished.empty()) {
      stdlog::Printf("requestz: trace used after finish:\nFinished at:\n%s\nUsed at:\n%s", finished, StackText());
    }
  }
  Event e;
  e.When = Clock().Now();
  e.What = std::move(what);
  e.Recyclable = recyclable;
  e.Sensitive = sensitive;
  // Declared outside the locked scope, so that the recycler runs after the unlock and may call
  // back into this trace without deadlock.
  EventWhat dropped[2];
  Recycler recycler;
  {
    std::lock_guard lock(mu_);
    if (events_.empty()) {
      e.Elapsed = e.When - start_;
    } else {
      e.Elapsed = e.When - events_.back().When;
      e.NewDay = OtherDayOfMonth(events_.back().When, e.When);
    }
    if (events_.size() < max_events_) {
      events_.push_back(std::move(e));
      return;
    }
    // Full: the middle slot counts what is dropped between the first events and the newest.
    const std::size_t m = (max_events_ - 1) / 2;
    // With 10 slots m is 4. The eleventh event turns slot 4 into a marker for 2, its own event and
    // that of slot 5; slots 6 to 9 move down and the new event goes last. Each later event drops
    // slot 5 alone and adds 1.
    Event& marker = events_[m];
    if (auto* d = std::get_if<Discarded>(&marker.What)) {
      ++d->count;
    } else {
      if (marker.Recyclable) dropped[0] = std::move(marker.What);
      marker.What = Discarded{2};
    }
    // The marker takes the time of the last dropped event, from which the Elapsed of the event
    // after it was counted.
    marker.When = events_[m + 1].When;
    if (events_[m + 1].Recyclable) dropped[1] = std::move(events_[m + 1].What);
    for (std::size_t i = m + 1; i + 1 < events_.size(); ++i) events_[i] = std::move(events_[i + 1]);
    events_.back() = std::move(e);
    recycler = recycler_;
  }
  if (recycler) {
    for (const EventWhat& w : dropped) Recycle(recycler, w);
  }
}

void TraceImpl::SetSkiroInfo(std::uint64_t trace_id, std::uint64_t span_id) {
  std::uint64_t old_span;
  {
    std::lock_guard lock(mu_);
    old_span = std::exchange(span_id_, span_id);
    trace_id_ = trace_id;
  }
  // Remove compares the pointer, so an entry that another trace has since put under the old span
  // id stays.
  if (old_span != 0 && old_span != span_id) SpanIndex().Remove(old_span, this);
  if (span_id != 0) SpanIndex().Put(span_id, this);
}

void TraceImpl::SetError() {
  std::lock_guard lock(mu_);
  is_error_ = true;
}

void TraceImpl::SetLazyTitle(Value title) {
  std::lock_guard lock(mu_);
  title_ = std::move(title);
}

void TraceImpl::SetMaxEvents(int n) {
  std::lock_guard lock(mu_);
  if (!events_.empty() || n < static_cast<int>(kSmallestMaxEvents) || static_cast<std::size_t>(n) == max_events_) {
    return;
  }
  max_events_ = static_cast<std::size_t>(n);
  // A new vector, because reserve on the old one would never shrink it.
  std::vector<Event> fresh;
  fresh.reserve(max_events_);
  events_ = std::move(fresh);
}

void TraceImpl::SetRecycler(Recycler f) {
  std::lock_guard lock(mu_);
  recycler_ = std::move(f);
}

TraceSnapshot TraceImpl::Snapshot() const {
  std::lock_guard lock(mu_);
  return TraceSnapshot{family_, method_, title_, start_, trace_id_, span_id_, is_error_, elapsed_};
}

std::size_t TraceImpl::MaxEvents() const {
  std::lock_guard lock(mu_);
  return max_events_;
}

// New's reference keeps the trace alive through the whole method, even when no bucket admits it.
// Unref therefore comes last, and nothing may touch the object after it.
void TraceImpl::Finish() {
  const base::TimePoint now = Clock().Now();
  base::Duration elapsed;
  bool is_error;
  std::uint64_t trace_id;
  {
    std::string stack = DebugUseAfterFinish() ? StackText() : std::string();
    std::lock_guard lock(mu_);
    elapsed_ = now - start_;
    elapsed = elapsed_;
    is_error = is_error_;
    trace_id = trace_id_;
    if (!stack.empty()) finish_stack_ = std::move(stack);
  }
  if (TraceSet* active = FindActiveSet(family_)) active->Remove(id_, this);
  Family* family = FindFamily(family_);
  if (family == nullptr) {
    stdlog::Fatalf("requestz: family %q not found (trace: 0x%x, start: %v, refs: %v)", family_, id_,
                   DateTimeText(start_), refs_.String());
  }
  const base::TimePoint end = start_ + elapsed;
  // A trace is offered to each bucket it matches: a success of 2 s fits those from 0 s up to 1 s.
  for (TraceBucket& b : family->Buckets) {
    if (b.cond().Match(elapsed, is_error)) b.Add(this, end);
  }
  if (trace_id != 0) {
    for (TraceBucket& b : family->TracedBuckets) {
      if (b.cond().Match(elapsed, is_error)) b.Add(this, end);
    }
  }
  Histogram h;
  h.AddMeasurement(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count());
  {
    std::lock_guard lock(family->LatencyMu);
    family->Latency.AddWithTime(h, now);
  }
  Unref();
}

void TraceImpl::Unref() {
  auto [released, key] = refs_.Unref();
  if (!released) return;
  std::uint64_t span_id;
  Recycler recycler;
  // The values to recycle, gathered under the lock and recycled outside it, in a list of the
  // thread's that keeps its room from one trace to the next.
  static thread_local std::vector<EventWhat> spare;
  // Moved out, not used in place: if a recycler releases another trace on this thread, the nested
  // Unref must not clear the list being walked here.
  std::vector<EventWhat> recyclable = std::move(spare);
  recyclable.clear();
  {
    std::lock_guard lock(mu_);
    span_id = span_id_;
    recycler = recycler_;
    if (recycler) {
      for (Event& e : events_) {
        if (e.Recyclable) recyclable.push_back(std::move(e.What));
      }
    }
  }
  // Must precede Reset. Index readers take references under the shard mutex, so after Remove none
  // can reach the trace and have its reference wiped by Cycle.
  if (span_id != 0) SpanIndex().Remove(span_id, this);
  for (const EventWhat& w : recyclable) Recycle(recycler, w);
  recyclable.clear();
  spare = std::move(recyclable);
  if (DebugUseAfterFinish()) return;  // stays dead, so a later use shows
  Reset(key);
  ReturnToPool(this);
}

void TraceImpl::Reset(traceref::Key key) {
  std::lock_guard lock(mu_);
  id_ = 0;
  family_.clear();
  method_.clear();
  start_ = base::TimePoint();
  title_.reset();
  trace_id_ = 0;
  span_id_ = 0;
  is_error_ = false;
  elapsed_ = base::Duration();
  events_.clear();
  recycler_ = nullptr;
  finish_stack_.clear();
  // Last, because Ref succeeds again from here on.
  refs_.Cycle(key);
}

std::string TraceImpl::DebugString() const {
  std::lock_guard lock(mu_);
  return base::Sprintf("{id:0x%x Family:%s Method:%s Start:%s traceID:0x%x spanID:0x%x IsError:%t Elapsed:%d events:%d refs:%s}",
                       id_, family_, method_, DateTimeText(start_), trace_id_, span_id_, is_error_,
                       static_cast<std::int64_t>(elapsed_.count()), static_cast<int>(events_.size()), refs_.String());
}

Trace* New(std::string_view family, std::string_view method) {
  TraceImpl* t = TakeFromPool();
  // A pooled trace that is still referenced or dead is reported and passed over, so it never gets
  // a second owner.
  while (!t->refs().FirstRef()) {
    const std::string line = base::Sprintf("requestz: [BUG] tried to reference a dead trace %s", t->DebugString());
    if (UnderTest()) stdlog::Panic(line);
    stdlog::Default().Print(line);
    t = TakeFromPool();
  }
  std::uint64_t id;
  do {
    id = base::rand::Uint64();
  } while (id == 0);
  t->Open(id, family, method, Clock().Now());
  // Open has to come first, as readers can reach the trace from this Put on. The family is ensured
  // because Finish treats a missing one as fatal.
  EnsureActiveSet(family).Put(id, t);
  (void)EnsureFamily(family);
  return t;
}

}  // namespace debug::requestz
