/*
 * Serves a page that shows the sampling interval in force and takes requests to change it. Each
 * request first passes through ApplyOverride: an error from it is rendered with the error
 * template, and otherwise the interval is read and rendered with the main one. Both templates are
 * built once, in the constructor, and serving is const, so requests share them without changing
 * the object. Output is gathered in a buffer before it is sent.
 */
#include "debug/trace/tracez.h"

#include <chrono>
#include <string>

#include "base/format.h"
#include "base/log/log.h"
#include "debug/trace/interval.h"
#include "debug/trace/options.h"
#include "host/deployment/deployment.h"
#include "host/tracing/unixtime/unixtime.h"

namespace debug::trace {

using web::SafeHtml;

namespace {

std::string TimeText(base::TimePoint t) {
  return host::tracing::unixtime::Nano{std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch())}
      .String();
}

// Answers the page that `t` renders for `data` with `status`; what rendered before a failure
// is sent.
template <class Data>
void Answer(web::ResponseWriter& w, int status, const web::Template<Data>& t, const Data& data) {
  web::HtmlWriter out;
  // The render error is kept until the answer has gone out and does not alter the status. A
  // template that writes some markup and then fails still answers with the status passed in and
  // the markup written so far.
  const base::Error err = t.Execute(out, data);
  w.Header().Set("Content-Type", std::string(web::kHtmlContentType));
  w.WriteHeader(status);
  (void)w.Write(out.str());  // a client that went away misses the page; nothing else to do
  if (err) base::log::Warningf("Couldn't render tracez: %v", err);
}

}  // namespace

base::Result<web::Template<base::Error>> BuildErrorTemplate() {
  return web::Template<base::Error>("error", [](web::HtmlWriter& out, const base::Error& err) {
    // The message goes through Text and not Html because it can echo part of the query; angle
    // brackets in it must arrive as entities, not as tags.
    out.Html(SafeHtml::Constant("<html>")).Text(err.message()).Html(SafeHtml::Constant("</html>"));
    return base::Error();
  });
}

base::Result<web::Template<TracezData>> BuildTracezTemplate(std::function<std::uint64_t()> defaultPeriod) {
  // The period is passed as a function and called at each rendering, so the form shows the
  // option's value at that moment and not the one at start-up.
  return web::Template<TracezData>("tracez", [defaultPeriod = std::move(defaultPeriod)](web::HtmlWriter& out,
                                                                                       const TracezData& data) {
    const host::deployment::Values& deployment = host::deployment::Get();
    out.Html(SafeHtml::Constant("<!DOCTYPE html>\n<html>\n<head>\n<title>Tracing Controls</title>\n</head>\n<body>\n"
                                "<h1>Short term Tracing Controls</h1>\n"
                                "<p>Change for a short while how often this server traces requests. How tracing "
                                "works is explained in the <a href=\""))
        .Url(deployment.tracing_documentation)
        .Html(SafeHtml::Constant("\">tracing documentation</a>; traces are shown by the <a href=\""))
        .Url("https://" + deployment.trace_viewer_host + "/")
        .Html(SafeHtml::Constant("\">trace viewer</a>.</p>\n"));
    // Expiration alone decides whether the line appears. Without it, Period is not rendered here
    // at all.
    if (data.Expiration) {
      out.Html(SafeHtml::Constant("<p><i>Sampling chance currently changed to 1 out of "))
          .Text(base::Sprintf("%d", data.Period))
          .Html(SafeHtml::Constant(" until "))
          .Text(TimeText(*data.Expiration))
          .Html(SafeHtml::Constant("</i></p>\n"));
    }
    // The form uses GET on the same path, so Start with a period of 5 arrives as duration=30s,
    // samplingperiod=5 and override=start in the query. The field is preset from the option, not
    // from data.Period, and so stays at the normal value during an override.
    out.Html(SafeHtml::Constant(
                 "<form action=\"/tracez\" method=\"get\">\n"
                 "<p><label for=\"duration\">Length of the change (max 600s):</label>\n"
                 "<input type=\"text\" id=\"duration\" name=\"duration\" value=\"30s\"></p>\n"
                 "<p><label for=\"samplingperiod\">Trace 1 out of this many requests:</label>\n"
                 "<input type=\"number\" id=\"samplingperiod\" name=\"samplingperiod\" min=\"0\" value=\""))
        .Text(base::Sprintf("%d", defaultPeriod()))
        .Html(SafeHtml::Constant("\"></p>\n"
                                 "<p><button type=\"submit\" name=\"override\" value=\"start\">Start</button>\n"
                                 "<button type=\"submit\" name=\"override\" value=\"reset\">Reset</button></p>\n"
                                 "</form>\n</body>\n</html>\n"));
    return base::Error();
  });
}

Tracez::Tracez(const web::TemplateBuilder<base::Error>& build_error,
               const web::TemplateBuilder<TracezData>& build_tracez)
    : error_(web::MustBuild(build_error)), tracez_(web::MustBuild(build_tracez)) {}

// The lambda is needed because a template builder takes no arguments, while BuildTracezTemplate
// wants the source of the preset period.
Tracez::Tracez() : Tracez(BuildErrorTemplate, [] { return BuildTracezTemplate(TracePeriodOption); }) {}

void Tracez::ServeHTTP(web::ResponseWriter& w, const web::Request& r) const {
  if (base::Error err = ApplyOverride(r)) {
    Answer(w, 400, error_, err);
    return;
  }
  // Read after the override was applied, so the answer to a Start request already shows the new
  // period. Period and expiration come from one call and therefore belong together.
  const samplingInterval interval = CurrentInterval();
  Answer(w, 200, tracez_, TracezData{.Period = interval.period, .Expiration = interval.expiration});
}

}  // namespace debug::trace
