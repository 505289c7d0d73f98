// ctxlog: the keys under which a request Context may carry logging settings (a custom logger,
// log tracking, log quieting). Init registers each with the detach registry so that the value
// survives unchanged when work is detached from its request.
//
// Init runs once while the process starts, on one thread, before any detach.
#pragma once

#include "debug/contextkey/key.h"

namespace debug::ctxlog {

inline constexpr debug::contextkey::Key kCustomLoggerContext{"customLoggerContext"};
inline constexpr debug::contextkey::Key kLogTrackingContext{"logTrackingContext"};
inline constexpr debug::contextkey::Key kLogQuietingContext{"logQuietingContext"};

// Registers a preserve function that keeps the value as it is, for each of the three keys.
void Init();

}  // namespace debug::ctxlog
