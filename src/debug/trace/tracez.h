// "/tracez": the page where an operator raises (or lowers) the sampling rate of root spans for
// a while, without restarting the server. It shows the interval in force and a form that
// submits an override request back to itself (interval.h).
//
// The page is made at start-up and served from the page server's threads; any thread may serve
// it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "base/clock.h"
#include "base/error.h"
#include "debug/web/mux.h"
#include "debug/web/template.h"

namespace debug::trace {

inline constexpr char kTracezHelp[] = "provides temporary control over tracing behavior at runtime.";

// The data of the "tracez" template: the interval in force.
struct TracezData {
  std::uint64_t Period = 0;
  std::optional<base::TimePoint> Expiration;  // empty: no override
};

// "error": the error's message as a page of its own.
base::Result<web::Template<base::Error>> BuildErrorTemplate();
// "tracez": title "Tracing Controls", heading "Short term Tracing Controls", links to the
// tracing documentation and the trace viewer, the line on an active override, and the form
// (fields "duration" and "samplingperiod", preset to 30s and `defaultPeriod()`; submit buttons
// "override" = "start" and "reset").
base::Result<web::Template<TracezData>> BuildTracezTemplate(std::function<std::uint64_t()> defaultPeriod);

class Tracez {
 public:
  // Panics when a builder fails.
  Tracez(const web::TemplateBuilder<base::Error>& build_error, const web::TemplateBuilder<TracezData>& build_tracez);
  // With the templates above, `defaultPeriod` reading skiro_trace_period.
  Tracez();

  // Applies the request's override; a refused one is answered 400 with the error page, else the
  // page shows the interval in force. A rendering failure is logged at WARNING.
  void ServeHTTP(web::ResponseWriter& w, const web::Request& r) const;

 private:
  web::Template<base::Error> error_;
  web::Template<TracezData> tracez_;
};

}  // namespace debug::trace
