// Start-up of package trace.
#pragma once

namespace debug::trace {

// Declares the options, registers "/tracez" behind the "debugging" check with its help entry,
// files the start-up hooks that make the bucketed sampler and store the base sampling interval
// (they run only in the full server start-up routine), registers the span's preserve function
// and installs the skeletal-only record filter. No span starts.
void Init();

}  // namespace debug::trace
