// Values prepared at start-up for the page server that serves the debug pages: the environment
// header value, the security headers of every answer, the name of the security-signals header
// and the error page "pretty". Immutable once made; read from any thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "debug/web/template.h"

namespace debug::halvanehttp {

// The fields of the error page.
struct PrettyError {
  int ResponseCode = 0;
  std::string ResponseString;     // the status text, "Not Found"
  std::string ResponseText;
  std::string ExtraErrorMessage;
};

// The "pretty" template: an HTML page titled "Error <code> (<status text>)!!1" that shows
// "<code>. That’s an error.", the response text, the extra message and "That’s all we know.".
base::Result<web::Template<PrettyError>> BuildPrettyTemplate();

struct ServingValues {
  // "ENV=ostrel,ENV_DEBUG=ostrel_user:<cluster user>;ostrel_job:<cluster job>" (names empty
  // outside a cluster task).
  std::string env_header_value;
  // X-Content-Type-Options: nosniff, X-XSS-Protection: 0, X-Frame-Options: SAMEORIGIN.
  std::vector<std::pair<std::string, std::string>> security_headers;
  // The canonical name of the request header "X-Halvane-Security-Signals".
  std::string security_signals_header;
  web::Template<PrettyError> pretty;
};

// Makes the values from the environment. Panics when `build_pretty` fails.
ServingValues PrepareServingValues(const web::TemplateBuilder<PrettyError>& build_pretty = BuildPrettyTemplate);

// The process's values, made on the first call (at start-up, by Init).
const ServingValues& Serving();

}  // namespace debug::halvanehttp
