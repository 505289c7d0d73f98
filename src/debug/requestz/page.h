// The request-trace page "/requestz": every family with its active count and its nine latency
// buckets; a chosen family and bucket, or a span id, lists the matching traces with their
// events, or a family's minute, hour or total latency histogram.
//
// The page runs on the page server's threads beside traffic that opens and finishes traces.
#pragma once

#include <chrono>
#include <string>

#include "debug/web/html.h"
#include "debug/web/request.h"
#include "debug/web/response_writer.h"

namespace debug::requestz {

class TraceImpl;

// The page.
void Handler(web::ResponseWriter& w, const web::Request& r);
// The family table alone, as the RPC statistics page embeds it.
web::SafeHtml StatusTableHTML();

// `d` in seconds with six decimals; under one second the digit before the point and the zeros
// after it become spaces, so that small values line up (0.001234 s: " .  1234").
std::string Elapsed(std::chrono::nanoseconds d);

// The texts the page shows for a trace: its start ("2006/01/02 15:04:05.000000"), the seconds
// it took or has run so far ("%.6f"), and its title: a link to the trace viewer followed by the
// lazy title for a finished traced request, else the escaped method followed by the title.
std::string When(const TraceImpl& t);
std::string ElapsedTime(const TraceImpl& t);
web::SafeHtml HTMLTitle(const TraceImpl& t);

}  // namespace debug::requestz
