// The pages "/varz" (exported variables, in HTML or in text for scrapers) and "/flagz" (the
// command-line options). Both can change an option when the label checker lets the request use
// "admin" and CanChangeFlag admits the change; every refusal and bad request answers 500 with an
// HTML page titled "Error". Any thread may serve them; the options must be declared
// (DeclareOptions).
#pragma once

#include "debug/varz/registry.h"
#include "debug/web/request.h"
#include "debug/web/response_writer.h"

namespace debug::varz {

// "/varz" over `registry`: parameters `var` (names split at ":"), `varregexp`, `flag` with an
// optional `value`, and `output` ("text", "htmldoc", else HTML).
void ServeVarz(const Registry& registry, web::ResponseWriter& w, const web::Request& r);
// "/varz" over the process's registry.
void Handler(web::ResponseWriter& w, const web::Request& r);
// "/flagz": every option, one option (`flag`), or a change (`flag` and `value`).
void FlagzHandler(web::ResponseWriter& w, const web::Request& r);

}  // namespace debug::varz
