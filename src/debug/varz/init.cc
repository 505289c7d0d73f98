/*
 * Makes the variable and option pages reachable at start-up. Init prepares what the handlers
 * depend on, the declared options and the process's registry, then puts the handlers on the
 * default page table and adds help entries for common requests.
 */
#include "debug/varz/init.h"

#include "debug/help/help.h"
#include "debug/varz/guard.h"
#include "debug/varz/pages.h"
#include "debug/varz/registry.h"
#include "debug/web/mux.h"

namespace debug::varz {

void Init() {
  // Comes before the handlers are registered, because they need the options declared from the
  // first request on.
  DeclareOptions();
  (void)DefaultRegistry();
  web::DefaultMux().Handle("/flagz", FlagzHandler);
  web::DefaultMux().Handle("/varz", Handler);
  // The help keys include query strings, yet only the bare paths are registered above; the
  // handlers tell the forms apart by their parameters.
  help::Add("/flagz", "prints this server's commandline flags.");
  help::Add("/flagz?flag=logtostderr", "prints the value of the \"logtostderr\" flag.");
  help::Add("/flagz?flag=foo&value=bar", "sets the value of the \"foo\" flag to \"bar\".");
  help::Add("/varz", "prints exported variables in HTML format.");
  help::Add("/varz?output=text", "prints exported variables in ostrelmon-readable format.");
  help::Add("/varz?output=html", "prints exported variables in HTML format.");
  help::Add("/varz?output=htmldoc", "prints exported variables in HTML format with docstrings.");
  help::Add("/varz?var=uptime-in-ms", "prints the value of the \"uptime-in-ms\" variable.");
  help::Add("/varz?varregexp=rpc-.*", "prints the value of all variables that match \"rpc-.*\".");
  help::Add("/varz?flag=logtostderr", "prints the value of the \"logtostderr\" flag.");
  help::Add("/varz?flag=foo&value=bar", "sets the value of the \"foo\" flag to \"bar\".");
}

}  // namespace debug::varz
