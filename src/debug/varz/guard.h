// The options of the debug pages that change other options at run time, and the guard every
// such change passes.
//
// Changes are off by default: each way of changing an option has its own switch, a fixed list
// of options never changes, and "flagz_disabled_flags" / "flagz_enabled_flags" narrow the rest.
// Safe from any thread once the options are declared.
#pragma once

#include <string_view>

namespace debug::varz {

// The ways an option can be changed.
inline constexpr int kSourceVarz = 0;          // the "/varz" page
inline constexpr int kSourceFlagz = 1;         // the "/flagz" page
inline constexpr int kSourceSetFlagRpc = 2;    // the server-status RPC's set-flag call

// Declares the five options on the process's option registry; later calls do nothing.
void DeclareOptions();

// Whether `name` may be changed through `source`; the first matching rule decides:
// a never-changing option is refused; the source's switch being off refuses (other sources
// have none); "flagz_disabled_flags" holding "all" or the name refuses; a non-empty
// "flagz_enabled_flags" without the name refuses; everything else is allowed.
// REQUIRES: DeclareOptions() ran.
bool CanChangeFlag(std::string_view name, int source);

}  // namespace debug::varz
