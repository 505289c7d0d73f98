/*
 * Registers, under each logging key's address, a function returning the value itself with an empty
 * cleanup, so detaching changes nothing.
 */
#include "debug/ctxlog/ctxlog.h"

#include "debug/detach/detach.h"

namespace debug::ctxlog {

void Init() {
  for (const debug::contextkey::Key* key : {&kCustomLoggerContext, &kLogTrackingContext, &kLogQuietingContext}) {
    debug::detach::RegisterPreserveFunc(key, [](const std::any& value) { return debug::detach::Preserved{value, {}}; });
  }
}

}  // namespace debug::ctxlog
