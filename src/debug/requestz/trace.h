// requestz: a short in-memory record of the requests a server handles, for its debug page.
//
//   requestz::Trace* t = requestz::New("Sent.Storage", "Read");
//   t->LazyLog(request_summary, /*sensitive=*/true);   // printed only when a page shows it
//   t->Printf("retrying after %v", err);
//   t->Finish();                                        // t must not be used afterwards
//
// While a request runs its trace is listed among the active traces of its family. When it
// finishes it is sorted into the family's latency buckets (each keeps the last 10 traces it
// admitted, at most one per 50 to 150 ms) and its latency is added to the family's minute and
// hour histograms. Traces are recycled through a pool; a reference count with a generation
// (traceref) decides when a finished trace, which a bucket or a page may still hold, returns
// to it.
//
// Any thread may open, log to and finish traces. The caller owns one reference from New until
// Finish; every operation of a Trace takes the trace's own mutex.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/clock.h"
#include "base/format.h"
#include "debug/web/html.h"

namespace debug::requestz {

// A value that prints itself only when a page shows it.
class Printable {
 public:
  virtual ~Printable() = default;
  virtual std::string String() const = 0;
  // The value as safe HTML when it has that form; a page escapes String() otherwise.
  virtual std::optional<web::SafeHtml> Html() const { return std::nullopt; }
};
using Value = std::shared_ptr<const Printable>;

// Receives the values of recyclable events that a trace drops or lets go.
using Recycler = std::function<void(const Value&)>;

// The event that stands for the events a full list dropped.
struct Discarded {
  int count = 0;
  // "(<count> events discarded)".
  std::string String() const;
};

// What an event shows: a text, a value printed when shown, or the marker of dropped events.
using EventWhat = std::variant<std::string, Value, Discarded>;

struct Event {
  base::TimePoint When;
  base::Duration Elapsed{};  // since the previous event, or since the trace's start
  EventWhat What;
  bool NewDay = false;      // the previous event was on another day of the month
  bool Recyclable = false;  // What goes to the recycler when it is let go
  bool Sensitive = false;   // a page may redact What

  // What, printed.
  std::string WhatString() const;
  // The full date and time after a day change ("2006/01/02 15:04:05.000000"), else the time of
  // day ("15:04:05.000000").
  std::string WhenString() const;
  // "%26s %6.6f %s": WhenString(), the elapsed seconds and What.
  std::string String() const;
};

class Trace {
 public:
  virtual ~Trace() = default;

  // A copy of the current event list.
  virtual std::vector<Event> Events() const = 0;
  // Closes the trace: files it into its family's buckets and latency series and drops the
  // caller's reference. The caller must not use the trace afterwards.
  virtual void Finish() = 0;
  // Adds an event showing `x`, which is recyclable.
  virtual void LazyLog(Value x, bool sensitive) = 0;
  // Adds an event that applies `format` to the values when a page prints it; the values are
  // copied now (texts as texts).
  template <class... A>
  void LazyPrintf(std::string_view format, const A&... args);
  // Adds an event showing `text` when a page prints it, as LazyPrintf's events (neither
  // recyclable nor sensitive), so one value made once may serve many traces.
  void LazyText(Value text) { AddLazyText(std::move(text)); }
  // Adds the formatted text as an event.
  template <class... A>
  void Printf(std::string_view format, const A&... args) {
    AddText(base::Sprintf(format, args...));
  }
  // Stores the distributed-tracing ids (trace_id 0: not traced); a non-zero span id makes the
  // trace findable by it until the trace is released.
  virtual void SetSkiroInfo(std::uint64_t trace_id, std::uint64_t span_id) = 0;
  // Marks the request as failed.
  virtual void SetError() = 0;
  // The title a page shows, produced when it is rendered (its Html(), else its String()).
  virtual void SetLazyTitle(Value title) = 0;
  // Replaces the event list by an empty one holding `n` events; ignored once an event was
  // recorded, when `n` is the current capacity, and when n <= 3.
  virtual void SetMaxEvents(int n) = 0;
  virtual void SetRecycler(Recycler f) = 0;

 protected:
  // An event of `text` / of a value printed lazily; neither recyclable nor sensitive.
  virtual void AddText(std::string text) = 0;
  virtual void AddLazyText(Value text) = 0;
};

// Opens a trace of `family` for `method`. Never fails.
Trace* New(std::string_view family, std::string_view method);

// Declares requestz_debug_use_after_finish, reads whether the process runs as a cluster task
// and under a test, creates the registries, reads the page's time zone and the short host name,
// and registers "/requestz" behind the "debugging" check with its help entry. Once per process.
void Init();

namespace internal {

// Texts are kept as texts; every other value as it is.
template <class A>
using Captured = std::conditional_t<std::is_convertible_v<const A&, std::string_view>, std::string, A>;

template <class... A>
class LazySprintf final : public Printable {
 public:
  LazySprintf(std::string_view format, const A&... args) : format_(format), args_(Captured<A>(args)...) {}
  std::string String() const override {
    return std::apply([this](const auto&... a) { return base::Sprintf(format_, a...); }, args_);
  }

 private:
  std::string format_;
  std::tuple<Captured<A>...> args_;
};

}  // namespace internal

// A value that applies `format` to the values when a page prints it; the values are copied now
// (texts as texts).
template <class... A>
Value LazySprintf(std::string_view format, const A&... args) {
  return std::make_shared<const internal::LazySprintf<A...>>(format, args...);
}

template <class... A>
void Trace::LazyPrintf(std::string_view format, const A&... args) {
  AddLazyText(LazySprintf(format, args...));
}

}  // namespace debug::requestz
