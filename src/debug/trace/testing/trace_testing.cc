/*
 * Swaps process-wide tracing state for test doubles and puts it back afterwards. The environment
 * replaces the trace clock for its own lifetime, while a capture becomes the alternative sink and
 * keeps each record's bytes for the test to read. Installing and uninstalling change the same
 * state in opposite orders, and a test must call Uninstall itself because the capture's destructor
 * does nothing.
 */
#include "debug/trace/testing/trace_testing.h"

#include <gtest/gtest.h>

#include <condition_variable>

#include "base/registry/registry.h"
#include "debug/trace/clock.h"
#include "debug/trace/interval.h"
#include "debug/trace/options.h"
#include "debug/tracesink/startup.h"
#include "host/talvexskiro/talvexskiro.h"

namespace debug::trace::testing {

SpanEnvironment::SpanEnvironment()
    : declared_((DeclareOptions(), host::talvexskiro::Init(), true)), previous_clock_(SetTraceClockForTest(clock)) {
  // The body runs after the member initializers, so the period flags already read 0 when the
  // interval is cleared.
  ClearIntervalForTest();
}

SpanEnvironment::~SpanEnvironment() {
  ClearIntervalForTest();
  SetTraceClockForTest(previous_clock_);
}

std::shared_ptr<RecordCapture> RecordCapture::Install() {
  std::shared_ptr<RecordCapture> capture(new RecordCapture());
  // Records carry the process id, which exists once the start-up routine has begun.
  halvane::registry::SetInitializedForTest(true);
  tracesink::ProcessSink().StartWriter([](std::stop_token stop) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    // The predicate is false on each wake-up, so only a stop request ends this wait.
    cv.wait(lock, stop, [] { return false; });
  });
  capture->restore_filter_ = tracesink::InstallRecordSinkFilter({});
  tracesink::SetAlternativeSink(capture);
  return capture;
}

void RecordCapture::WriteRecord(const tracesink::TraceRecord& record) {
  std::string bytes;
  EXPECT_TRUE(record.SerializeToString(&bytes)) << record.InitializationErrorString();
  // Serializing happens before the lock is taken, which then covers just the append.
  std::lock_guard lock(mu_);
  records_.push_back(std::move(bytes));
}

std::vector<std::string> RecordCapture::records() const {
  std::lock_guard lock(mu_);
  return records_;
}

void RecordCapture::Uninstall() {
  tracesink::SetAlternativeSink(nullptr);
  restore_filter_();
  tracesink::ProcessSink().Stop();
  halvane::registry::SetInitializedForTest(false);
}

}  // namespace debug::trace::testing
