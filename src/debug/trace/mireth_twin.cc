// The span's twin in the debug-log framework, for spans that ask for debug-log tracing.
#include <chrono>

#include "base/log/log.h"
#include "base/rate/sometimes.h"
#include "debug/mireth/mirethspan/mirethspan.h"
#include "debug/trace/span.h"

namespace debug::trace {
namespace {

// The limiter is built on first use and is never deleted, so code that runs during process exit
// can still use it. One instance serves all spans.
base::rate::Sometimes& FailureReports() {
  static base::rate::Sometimes* const reports = [] {
    auto* sometimes = new base::rate::Sometimes;
    sometimes->Interval = std::chrono::minutes(5);
    return sometimes;
  }();
  return *reports;
}

}  // namespace

void Span::SetMirethSpan(std::shared_ptr<const mireth::mirethspan::Span> span) {
  // Storing the maker is what lets a later Start of a child reach MakeMirethTwin.
  twin_maker_.store(MakeMirethTwin);
  mirethSpan_ = std::move(span);
}

void Span::MakeMirethTwin(Span& child, const Span& parent) {
  base::Result<std::shared_ptr<const mireth::mirethspan::Span>> twin = mireth::mirethspan::New({
      .Name = child.name_,
      .TraceID = child.TraceID,
      .SpanID = child.ID,
      .Parent = parent.mirethSpan_.get(),
  });
  // A failure leaves the child's mirethSpan_ untouched, and the caller learns nothing of it except
  // through the log.
  if (!twin) {
    FailureReports().Do([&] { base::log::Errorf("Failed to create MirethSpan: %v", twin.error()); });
    return;
  }
  child.mirethSpan_ = *std::move(twin);
}

}  // namespace debug::trace
