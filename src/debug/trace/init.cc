/*
 * Wires the trace code into the process: options, debug page, start-up hooks, detach support and
 * the record filter.
 */
#include "debug/trace/init.h"

#include "base/registry/registry.h"
#include "debug/detach/detach.h"
#include "debug/halvanehttp/handler.h"
#include "debug/help/help.h"
#include "debug/trace/interval.h"
#include "debug/trace/options.h"
#include "debug/trace/preserve.h"
#include "debug/trace/sampler.h"
#include "debug/trace/span.h"
#include "debug/trace/tracez.h"
#include "debug/tracesink/tracesink.h"

namespace debug::trace {

void Init() {
  DeclareOptions();
  // The handler shares ownership of the page, which lives as long as the handler does.
  halvanehttp::Handler::Default().HandleDebugging(
      "/tracez", [page = std::make_shared<const Tracez>()](web::ResponseWriter& w, const web::Request& r) {
        page->ServeHTTP(w, r);
      });
  help::Add("/tracez", kTracezHelp);
  halvane::registry::RegisterInit([] { SetUpSampler(); });
  // Filed and not called here, because it freezes the option's value at the moment it runs.
  halvane::registry::RegisterInit(StoreBaseInterval);
  detach::RegisterPreserveFunc(&kSpanKey, PreserveSpan);
  (void)tracesink::InstallRecordSinkFilter(SkeletalOnly);
}

}  // namespace debug::trace
