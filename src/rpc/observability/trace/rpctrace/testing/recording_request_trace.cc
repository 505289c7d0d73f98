/*
 * Swaps in a trace opener for the life of a scope, so that per-call traces become recorders the
 * scope owns and tests can inspect.
 */
#include "rpc/observability/trace/rpctrace/testing/recording_request_trace.h"

#include <gtest/gtest.h>

namespace rpc::observability::trace::rpctrace::testing {
namespace {

struct Text final : debug::requestz::Printable {
  explicit Text(std::string t) : text(std::move(t)) {}
  std::string String() const override { return text; }
  std::string text;
};

// The way from the static open(), which has no `this`, to the living scope.
ScopedRecordingRequestTraces* current = nullptr;

}  // namespace

void RecordingRequestTrace::AddText(std::string text) {
  events.push_back({std::make_shared<Text>(std::move(text)), false});
}

ScopedRecordingRequestTraces::ScopedRecordingRequestTraces() {
  EXPECT_EQ(current, nullptr) << "one ScopedRecordingRequestTraces at a time";
  // Set before the opener is installed, since open() dereferences it unchecked; the destructor
  // undoes the two in reverse.
  current = this;
  previous_ = SetRequestTraceOpenerForTest(&open);
}

ScopedRecordingRequestTraces::~ScopedRecordingRequestTraces() {
  SetRequestTraceOpenerForTest(previous_);
  current = nullptr;
}

debug::requestz::Trace* ScopedRecordingRequestTraces::open(std::string_view family, std::string_view method) {
  auto trace = std::make_unique<RecordingRequestTrace>();
  trace->family = std::string(family);
  trace->method = std::string(method);
  current->opened_.push_back(std::move(trace));
  // Non-owning: stays valid as opened_ grows, until clear() or the scope's end.
  return current->opened_.back().get();
}

}  // namespace rpc::observability::trace::rpctrace::testing
