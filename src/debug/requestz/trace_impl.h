// The one implementation of Trace, with what the registry, the buckets and the page need of
// it. Internal to requestz.
//
// The mutex guards every field but the id and the reference count; family, method and start
// are written only while the trace is opened, before any other thread can reach it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "debug/requestz/trace.h"
#include "debug/requestz/traceref/traceref.h"

namespace debug::requestz {

inline constexpr int kDefaultMaxEvents = 10;

// What a page or Finish reads of a trace at one moment.
struct TraceSnapshot {
  std::string family;
  std::string method;
  Value title;
  base::TimePoint start;
  std::uint64_t trace_id = 0;
  std::uint64_t span_id = 0;
  bool is_error = false;
  base::Duration elapsed{};  // zero while the trace runs
};

class TraceImpl final : public Trace {
 public:
  TraceImpl();

  std::vector<Event> Events() const override;
  void Finish() override;
  void LazyLog(Value x, bool sensitive) override;
  void SetSkiroInfo(std::uint64_t trace_id, std::uint64_t span_id) override;
  void SetError() override;
  void SetLazyTitle(Value title) override;
  void SetMaxEvents(int n) override;
  void SetRecycler(Recycler f) override;

  // Starts a life of the pooled trace. REQUIRES: the caller holds its first reference and no
  // other thread can reach it yet.
  void Open(std::uint64_t id, std::string_view family, std::string_view method, base::TimePoint start);
  std::uint64_t id() const { return id_; }
  const std::string& family() const { return family_; }
  base::TimePoint start() const { return start_; }
  traceref::Count& refs() { return refs_; }
  TraceSnapshot Snapshot() const;
  // The capacity of the event list.
  std::size_t MaxEvents() const;

  // Drops one reference. The last one releases the trace: it leaves the span index, hands its
  // recyclable values to the recycler and, unless the use-after-finish check is on, is reset
  // under its next generation and pooled.
  void Unref();

  // The fields as "{id:... Family:... ...}", for the diagnostics of a broken trace.
  std::string DebugString() const;

 protected:
  void AddText(std::string text) override;
  void AddLazyText(Value text) override;

 private:
  void AddEvent(EventWhat what, bool recyclable, bool sensitive);
  void Reset(traceref::Key key);

  mutable std::mutex mu_;
  std::uint64_t id_ = 0;  // key in the family's active set; written only by Open
  std::string family_;
  std::string method_;
  base::TimePoint start_;
  Value title_;
  std::uint64_t trace_id_ = 0;
  std::uint64_t span_id_ = 0;  // key in the span index while non-zero
  bool is_error_ = false;
  base::Duration elapsed_{};
  std::vector<Event> events_;
  std::size_t max_events_ = kDefaultMaxEvents;
  traceref::Count refs_;
  Recycler recycler_;
  std::string finish_stack_;  // with the use-after-finish check: the stack of Finish
};

}  // namespace debug::requestz
