/*
 * Builds the error page template and the header values, taking the user and job names from the
 * cluster environment. PrepareServingValues() makes a new set on each call, while Serving() keeps
 * one set for the process and hands out references to it.
 */
#include "debug/halvanehttp/serving.h"

#include "base/format.h"
#include "cloud/platform/http/header.h"
#include "host/ostrelletlib/ostrelletlib.h"

namespace debug::halvanehttp {

using web::SafeHtml;

base::Result<web::Template<PrettyError>> BuildPrettyTemplate() {
  return web::Template<PrettyError>("pretty", [](web::HtmlWriter& out, const PrettyError& e) {
    const std::string code = std::to_string(e.ResponseCode);
    out.Html(SafeHtml::Constant(
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"initial-scale=1, minimum-scale=1, width=device-width\">\n<title>Error "));
    // The fields go through Text and are escaped; 404 with "Not Found" gives the title "Error 404
    // (Not Found)!!1".
    out.Text(code).Html(SafeHtml::Constant(" (")).Text(e.ResponseString).Html(SafeHtml::Constant(")!!1</title>\n"));
    out.Html(SafeHtml::Constant(
        "<style>\nbody{margin:7% auto 0;max-width:390px;padding:15px;font:15px/22px sans-serif;color:#222}\n"
        "p{margin:11px 0 22px}\nins{color:#777;text-decoration:none}\n</style>\n</head>\n<body>\n<p><b>"));
    out.Text(code).Html(SafeHtml::Constant(".</b> <ins>That’s an error.</ins></p>\n<p>"));
    // With an empty ExtraErrorMessage two spaces meet here, which a browser shows as one.
    out.Text(e.ResponseText).Html(SafeHtml::Constant(" ")).Text(e.ExtraErrorMessage);
    out.Html(SafeHtml::Constant(" <ins>That’s all we know.</ins></p>\n</body>\n</html>\n"));
    // A default Error means success.
    return base::Error();
  });
}

ServingValues PrepareServingValues(const web::TemplateBuilder<PrettyError>& build_pretty) {
  // The names are read now; a set already made does not follow later changes of the environment.
  return ServingValues{
      .env_header_value = base::Sprintf("ENV=ostrel,ENV_DEBUG=ostrel_user:%s;ostrel_job:%s",
                                        host::ostrelletlib::OstrelUser(), host::ostrelletlib::OstrelJob()),
      .security_headers = {{"X-Content-Type-Options", "nosniff"},
                           {"X-XSS-Protection", "0"},
                           {"X-Frame-Options", "SAMEORIGIN"}},
      .security_signals_header = cloud::platform::http::CanonicalHeaderKey("X-Halvane-Security-Signals"),
      .pretty = web::MustBuild(build_pretty),
  };
}

const ServingValues& Serving() {
  // Threads that arrive during the first call wait until the values are complete. They are never
  // deleted, so the references stay valid until the process ends.
  static const auto* values = new ServingValues(PrepareServingValues());
  return *values;
}

}  // namespace debug::halvanehttp
