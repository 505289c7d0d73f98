// Test support for spans: a fake trace clock, repeatable ids, the options at known values, and
// a capture of the records that finished spans hand to the record sink, with tracing active.
// One test thread.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/rand/rand.h"
#include "base/testutil/scoped_flag.h"
#include "debug/tracesink/tracesink.h"

namespace debug::trace::testing {

// While it lives: the trace clock is `clock` (at 1700000000 s), ids come from a seeded source,
// the options are declared with no sampling of any kind (periods 0) and the sampling interval
// follows the option.
class SpanEnvironment {
 public:
  SpanEnvironment();
  ~SpanEnvironment();
  SpanEnvironment(const SpanEnvironment&) = delete;
  SpanEnvironment& operator=(const SpanEnvironment&) = delete;

  const std::shared_ptr<base::FakeClock> clock = std::make_shared<base::FakeClock>();

 private:
  bool declared_;
  std::shared_ptr<const base::Clock> previous_clock_;
  base::rand::ScopedSeed seed_{42};
  base::testutil::ScopedFlag period_{"skiro_trace_period", "0"};
  base::testutil::ScopedFlag skeletal_{"skiro_skeletal_trace_period", "0"};
};

// While it lives: tracing is active (the process's sink has a writer that takes nothing) and
// every record goes to this capture, serialized, with no record filter.
class RecordCapture final : public tracesink::AlternativeSink {
 public:
  static std::shared_ptr<RecordCapture> Install();
  ~RecordCapture() override = default;

  void WriteRecord(const tracesink::TraceRecord& record) override;
  // The records so far, in their wire form.
  std::vector<std::string> records() const;
  // Ends the capture: removes it, restores the filter and stops the idle writer.
  void Uninstall();

 private:
  RecordCapture() = default;
  mutable std::mutex mu_;
  std::vector<std::string> records_;  // guarded by mu_
  std::function<void()> restore_filter_;
};

}  // namespace debug::trace::testing
