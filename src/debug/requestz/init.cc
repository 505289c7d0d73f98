/*
 * Registers the request-trace page and its help entry once, however often or concurrently Init is
 * called; options and page environment are set up before the handler can receive requests.
 */
#include <mutex>

#include "debug/halvanehttp/handler.h"
#include "debug/help/help.h"
#include "debug/requestz/page.h"
#include "debug/requestz/page_env.h"
#include "debug/requestz/registry.h"
#include "debug/requestz/trace.h"

namespace debug::requestz {

void Init() {
  static std::once_flag once;
  std::call_once(once, [] {
    DeclareOptions();
    LoadPageEnvironment();
    halvanehttp::Handler::Default().HandleDebugging("/requestz", Handler);
    help::Add("/requestz", "prints traces for Dremko RPCs and other requests involving this server.");
  });
}

}  // namespace debug::requestz
