// Start-up of package trace.
#pragma once

namespace debug::trace {

// Declares the options, registers "/tracez" behind the "debugging" check with its help entry,
// and files the start-up hooks that make the bucketed sampler and store the base sampling
// interval (they run only in the full server start-up routine).
void Init();

}  // namespace debug::trace
