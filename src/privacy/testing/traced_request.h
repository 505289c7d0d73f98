// For tests: a request context holding a sampled tracing span (and, when asked, a privacy-context
// holder), whose trace record, once the span finishes, is read back by protoc --decode over the
// trace-record and privacy-context schemas. One test thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/testutil/scoped_flag.h"
#include "debug/trace/span.h"
#include "debug/trace/testing/trace_testing.h"

namespace privacy::testing {

class TracedRequest {
 public:
  // `with_holder`: the context carries a fresh empty holder. `mask`, when not 0, replaces the
  // span's trace mask after it started sampled.
  explicit TracedRequest(bool with_holder = true, std::uint32_t mask = 0);
  ~TracedRequest();
  TracedRequest(const TracedRequest&) = delete;
  TracedRequest& operator=(const TracedRequest&) = delete;

  const base::ContextPtr& ctx() const { return ctx_; }
  debug::trace::Span& span() { return span_; }

  // Finishes the span and gives its one record as protoc --decode shows a
  // debug.tracesink.TraceRecord; "" (and a test failure) when there is not exactly one.
  std::string FinishAndDecode();

 private:
  debug::trace::testing::SpanEnvironment env_;
  std::shared_ptr<debug::trace::testing::RecordCapture> capture_;
  base::testutil::ScopedFlag every_{"skiro_trace_period", "1"};
  debug::trace::Span span_;
  base::ContextPtr ctx_;
};

// The text forms of the message-set extensions of `type` ("PrivacyContextTraceInfo",
// "PrivacyContextDeltaTraceInfo") in a decoded record, in record order, each the lines inside the
// extension's braces with their indentation removed.
std::vector<std::string> ExtensionsIn(const std::string& decoded_record, const std::string& type);

}  // namespace privacy::testing
