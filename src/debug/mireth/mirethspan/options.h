// The debug-log span's start-up and options, apart from the span so that a program that only
// declares them (the tool's start-up) links none of the debug-log schemas but the enumeration
// of processor behaviours.
#pragma once

#include <cstdint>

namespace debug::mireth::mirethspan {

// Declares -trace_span_allow_mireth_tracing and -trace_span_processor_behaviour (set by name
// or number) and creates the empty adapter registry. Once, on the start-up thread; later calls
// do nothing.
void Init();

// The options' current values (their defaults before Init), from any thread. The behaviour is
// a mireth::core::ProcessorBehavior::Type number.
bool AllowMirethTracing();
std::int32_t ProcessorBehaviour();

}  // namespace debug::mireth::mirethspan
