/*
 * Sets up the logz package: its debug option, the guarded "/logz" handler and the help entry.
 * Repeated or concurrent Init calls register them once.
 */
#include <mutex>

#include "debug/halvanehttp/handler.h"
#include "debug/help/help.h"
#include "debug/logz/logz.h"
#include "debug/logz/trace_impl.h"

namespace debug::logz {

void Init() {
  static std::once_flag once;
  std::call_once(once, [] {
    DeclareOptions();
    halvanehttp::Handler::Default().HandleDebugging("/logz", HandleLogz);
    help::Add("/logz", "prints traces for long-lived objects, like RPC and Quinlet clients.");
  });
}

}  // namespace debug::logz
