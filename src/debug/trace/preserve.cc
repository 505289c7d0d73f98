/*
 * Turns a stored Span pointer into a started child span that the clean-up closure owns.
 */
#include "debug/trace/preserve.h"

#include <memory>

#include "debug/trace/span.h"

namespace debug::trace {

detach::Preserved PreserveSpan(const std::any& value) {
  Span* const* stored = std::any_cast<Span*>(&value);
  // The cast gives null when the value holds some other type.
  if (stored == nullptr || *stored == nullptr) return detach::Preserved{};
  auto child = std::make_shared<Span>();
  child->Start(*stored, kSpanLocal, "detach.FromContext");
  Span* const raw = child.get();
  return detach::Preserved{.value = std::any(raw), .cleanup = [child] { child->Finish(); }};
}

}  // namespace debug::trace
