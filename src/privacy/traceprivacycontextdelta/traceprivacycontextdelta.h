// traceprivacycontextdelta: records of the changes that the outgoing defaults make to a
// privacy context, in the request's trace on annotation channel 31.
//
// Any thread.
#pragma once

#include <functional>

#include "privacy/proto/privacy_context.pb.h"

namespace debug::trace {
class Span;
}  // namespace debug::trace

namespace privacy::traceprivacycontextdelta {

using privacy::context::PrivacyContextDeltaTraceInfo;

// Fills in the fields of one change.
using DeltaFiller = std::function<void(PrivacyContextDeltaTraceInfo&)>;

// Adds to `span` a PrivacyContextDeltaTraceInfo with language 3, `action` and what `fill` sets
// (called at once). Nothing happens for a null span or one whose trace mask has neither bit
// 0x0001 nor bit 0x8000.
void TraceDelta(debug::trace::Span* span, PrivacyContextDeltaTraceInfo::Action action, const DeltaFiller& fill);

}  // namespace privacy::traceprivacycontextdelta
