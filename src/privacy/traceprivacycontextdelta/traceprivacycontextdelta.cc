/*
 * Builds the delta message at once and gives the span a filler that shares ownership of it and
 * copies it into a message set as an extension.
 */
#include "privacy/traceprivacycontextdelta/traceprivacycontextdelta.h"

#include <memory>

#include "base/status/proto/message_set.pb.h"
#include "debug/trace/span.h"

namespace privacy::traceprivacycontextdelta {

void TraceDelta(debug::trace::Span* span, PrivacyContextDeltaTraceInfo::Action action, const DeltaFiller& fill) {
  if (!debug::trace::TracingEnabled(span)) return;
  auto delta = std::make_shared<PrivacyContextDeltaTraceInfo>();
  delta->set_language(privacy::context::LANGUAGE_HALVANE);
  delta->set_action(action);
  // Runs before Log, so whatever `fill` refers to need not outlive this call. An empty function is
  // skipped.
  if (fill) fill(*delta);
  span->Log(31, "", debug::trace::MessageSetFiller([delta = std::shared_ptr<const PrivacyContextDeltaTraceInfo>(
                                                        std::move(delta))](proto2::bridge::MessageSet& set) {
              *set.MutableExtension(PrivacyContextDeltaTraceInfo::message_set_extension) = *delta;
            }));
}

}  // namespace privacy::traceprivacycontextdelta
