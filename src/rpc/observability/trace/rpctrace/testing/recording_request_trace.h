// For tests of per-call traces: a request trace that records what is done with it, and a scope
// in which every per-call trace opens one.
//
// Test code; one test thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "debug/requestz/trace.h"
#include "rpc/observability/trace/rpctrace/rpctrace.h"

namespace rpc::observability::trace::rpctrace::testing {

class RecordingRequestTrace final : public debug::requestz::Trace {
 public:
  std::vector<debug::requestz::Event> Events() const override { return {}; }
  void Finish() override { finished = true; }
  void LazyLog(debug::requestz::Value x, bool sensitive) override { events.push_back({std::move(x), sensitive}); }
  void SetSkiroInfo(std::uint64_t trace_id, std::uint64_t span_id) override { skiro = {trace_id, span_id}; }
  void SetError() override { failed = true; }
  void SetLazyTitle(debug::requestz::Value t) override { title = std::move(t); }
  void SetMaxEvents(int) override {}
  void SetRecycler(debug::requestz::Recycler f) override { recycler = std::move(f); }

  struct Logged {
    debug::requestz::Value value;
    bool sensitive;
  };
  std::string family, method;
  // Every event in order, texts included.
  std::vector<Logged> events;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> skiro;
  debug::requestz::Value title;
  debug::requestz::Recycler recycler;
  bool failed = false;
  bool finished = false;

 protected:
  void AddText(std::string text) override;
  void AddLazyText(debug::requestz::Value text) override { events.push_back({std::move(text), false}); }
};

// While it lives, per-call traces open RecordingRequestTraces, which it keeps (and deletes) in
// the order they were opened. One at a time.
class ScopedRecordingRequestTraces {
 public:
  ScopedRecordingRequestTraces();
  ~ScopedRecordingRequestTraces();
  ScopedRecordingRequestTraces(const ScopedRecordingRequestTraces&) = delete;
  ScopedRecordingRequestTraces& operator=(const ScopedRecordingRequestTraces&) = delete;

  const std::vector<std::unique_ptr<RecordingRequestTrace>>& opened() const { return opened_; }
  // The trace opened last; null when none is kept.
  RecordingRequestTrace* last() const { return opened_.empty() ? nullptr : opened_.back().get(); }
  // Deletes the traces kept so far.
  void clear() { opened_.clear(); }

 private:
  static debug::requestz::Trace* open(std::string_view family, std::string_view method);

  std::vector<std::unique_ptr<RecordingRequestTrace>> opened_;
  RequestTraceOpener previous_ = nullptr;
};

}  // namespace rpc::observability::trace::rpctrace::testing
