/*
 * Renders "/logz" in two steps. HandleLogz first gathers a LogzData: the counts of each family per
 * error-age bucket and, when "fam" and "b" make a valid selection, that bucket's traces, newest
 * first. The template then turns it into HTML in a buffer: a table of families whose cells link
 * back to the page with such a selection, and below it the chosen traces. Copy takes a reference
 * on each trace it returns, and HandleLogz must give each one back after rendering. The lines of a
 * trace are read at render time, later than the counts.
 */
#include <algorithm>
#include <array>
#include <chrono>

#include "base/flag/parse.h"
#include "base/format.h"
#include "base/log/log.h"
#include "debug/logz/logz.h"
#include "debug/logz/trace_impl.h"
#include "debug/requestz/page.h"
#include "debug/web/html.h"
#include "debug/web/template.h"
#include "host/deployment/deployment.h"

namespace debug::logz {
namespace {

using web::HtmlWriter;
using web::SafeHtml;

struct Bucket {
  base::Duration MaxErrAge;  // 0: every trace
  const char* String;
};

// The index is the "b" value in the page's links, and entry 0 is the one shown in bold. Ages are
// cumulative: an error 30 seconds old counts in entries 2 to 6 but not in entry 1. The last entry
// still has a limit, 24000 hours.
constexpr std::array<Bucket, 7> kBuckets = {{
    {base::Duration(0), "total"},
    {std::chrono::seconds(10), "errs<10s"},
    {std::chrono::minutes(1), "errs<1m"},
    {std::chrono::minutes(10), "errs<10m"},
    {std::chrono::hours(1), "errs<1h"},
    {std::chrono::hours(10), "errs<10h"},
    {std::chrono::hours(24 * 1000), "errors"},
}};

struct LogzData {
  // Runs in parallel with Counts: Counts[f] belongs to Families[f].
  std::vector<std::string> Families;
  std::vector<std::array<int, kBuckets.size()>> Counts;  // per family, per bucket
  std::string Family;
  int Bucket = 0;
  std::vector<TraceImpl*> Traces;  // each referenced until the page is written
  bool Expanded = false;
};

void WriteFamilies(HtmlWriter& out, const LogzData& d) {
  out.Html(SafeHtml::Constant("<table class=\"families\">\n"));
  for (std::size_t f = 0; f < d.Families.size(); ++f) {
    out.Html(SafeHtml::Constant("<tr><td>")).Text(d.Families[f]).Html(SafeHtml::Constant("</td>"));
    for (std::size_t b = 0; b < kBuckets.size(); ++b) {
      const int count = d.Counts[f][b];
      const std::string text = base::Sprintf("[%d %s]", count, kBuckets[b].String);
      // A link here would select nothing, so an empty bucket is plain text.
      if (count == 0) {
        out.Html(SafeHtml::Constant("<td class=\"empty\">")).Text(text).Html(SafeHtml::Constant("</td>"));
        continue;
      }
      out.Html(b == 0 ? SafeHtml::Constant("<td class=\"active\">") : SafeHtml::Constant("<td>"));
      cloud::platform::url::Values q;
      // Encoded below, so a family name holding & or = stays one parameter value.
      q.Set("fam", d.Families[f]);
      q.Set("b", std::to_string(b));
      if (d.Expanded) q.Set("exp", "1");
      out.Html(SafeHtml::Constant("<a href=\"")).Url("?" + q.Encode()).Html(SafeHtml::Constant("\">")).Text(text);
      out.Html(SafeHtml::Constant("</a></td>"));
    }
    out.Html(SafeHtml::Constant("</tr>\n"));
  }
  out.Html(SafeHtml::Constant("</table>\n"));
}

// A view switch: a link unless it is the current view.
void Switch(HtmlWriter& out, const LogzData& d, bool expanded, std::string_view label) {
  if (d.Expanded == expanded) {
    out.Text(label);
  } else {
    cloud::platform::url::Values q;
    q.Set("fam", d.Family);
    q.Set("b", std::to_string(d.Bucket));
    if (expanded) q.Set("exp", "1");
    out.Html(SafeHtml::Constant("<a href=\"")).Url("?" + q.Encode()).Html(SafeHtml::Constant("\">")).Text(label);
    out.Html(SafeHtml::Constant("</a>"));
  }
  out.Html(SafeHtml::Constant("\n"));
}

void WriteTrace(HtmlWriter& out, const LogzData& d, const TraceImpl& t) {
  out.Html(SafeHtml::Constant("<tr class=\"trace\"><td>")).Text(t.When());
  out.Html(SafeHtml::Constant("</td><td class=\"time\">")).Text(t.ElapsedTime());
  out.Html(SafeHtml::Constant("</td><td>")).Text(t.title()).Html(SafeHtml::Constant("</td></tr>\n"));
  if (!d.Expanded) return;
  std::string stack = t.StackText();
  const std::size_t first = stack.find_first_not_of(" \t\r\n");
  // FormatStack ends each row with a newline, and the last one is trimmed here. An empty stack
  // gives npos, a position on which substr would throw.
  stack = first == std::string::npos ? "" : stack.substr(first, stack.find_last_not_of(" \t\r\n") - first + 1);
  out.Html(SafeHtml::Constant("<tr><td colspan=\"3\"><pre>")).Text(stack).Html(SafeHtml::Constant("</pre></td></tr>\n"));
  // The elapsed time of a line counts from the line before it, and that of the first from the
  // trace's creation.
  base::TimePoint previous = t.start();
  for (const Event& e : t.Events()) {
    out.Html(SafeHtml::Constant("<tr><td class=\"time\">")).Text(e.WhenString(previous));
    out.Html(SafeHtml::Constant("</td><td class=\"time\">")).Text(requestz::Elapsed(e.When() - previous));
    out.Html(SafeHtml::Constant("</td><td>")).Text(e.IsErr ? ".E. " : "... ").Text(e.What);
    out.Html(SafeHtml::Constant("</td></tr>\n"));
    previous = e.When();
  }
}

base::Result<web::Template<LogzData>> BuildLogz() {
  return web::Template<LogzData>("logz", [](HtmlWriter& out, const LogzData& d) {
    out.Html(SafeHtml::Constant("<!DOCTYPE html>\n<html><head><title>logz</title>\n<link rel=\"shortcut icon\" href=\""));
    out.Url(host::deployment::Get().debug_page_icon);
    out.Html(SafeHtml::Constant(
        "\">\n<style>\n"
        "td { font-family: monospace; vertical-align: top; }\n"
        ".time { text-align: right; white-space: pre; }\n"
        ".active { font-weight: bold; }\n"
        ".empty { color: #999; }\n"
        "tr.trace td { font-weight: bold; }\n"
        "</style>\n</head>\n<body>\n<h1>logz</h1>\n"));
    WriteFamilies(out, d);
    // No selection, an unknown family and a bucket without traces all skip this part, which leaves
    // just the families table.
    if (!d.Traces.empty()) {
      out.Html(SafeHtml::Constant("<h3>Family: ")).Text(d.Family).Html(SafeHtml::Constant("</h3>\n<p>\n"));
      Switch(out, d, false, "[Summary]");
      Switch(out, d, true, "[Expanded]");
      out.Html(SafeHtml::Constant(
          "</p>\n<table class=\"traces\">\n<tr><th>When</th><th class=\"time\">Elapsed</th><th></th></tr>\n"));
      for (const TraceImpl* t : d.Traces) WriteTrace(out, d, *t);
      out.Html(SafeHtml::Constant("</table>\n"));
    }
    out.Html(SafeHtml::Constant("</body></html>\n"));
    return base::Error();
  });
}

const web::Template<LogzData>& PageTemplate() {
  // Built at the first request and kept until the process ends; a failed build panics in
  // MustBuild.
  static const auto* const page = new web::Template<LogzData>(web::MustBuild<LogzData>(BuildLogz));
  return *page;
}

}  // namespace

void HandleLogz(web::ResponseWriter& w, const web::Request& r) {
  const base::TimePoint now = Clock().Now();
  LogzData d;
  d.Families = FamilyNames();
  for (const std::string& name : d.Families) {
    std::array<int, kBuckets.size()> counts{};
    if (const FamilyList* f = FindFamily(name)) {
      for (std::size_t b = 0; b < kBuckets.size(); ++b) counts[b] = f->Count(now, kBuckets[b].MaxErrAge);
    }
    // Pushed even when the family was not found, to keep Counts in step with Families.
    d.Counts.push_back(counts);
  }
  const std::string family = r.FormValue("fam");
  const base::Result<std::int64_t> bucket = base::flag::ParseDecimal(r.FormValue("b"));
  // The range check guards the kBuckets index below: 0 to 6 pass, while 7, -1, a missing or a
  // non-numeric "b" leave the page without a selection.
  if (!family.empty() && bucket && *bucket >= 0 && *bucket < static_cast<std::int64_t>(kBuckets.size())) {
    d.Family = family;
    d.Bucket = static_cast<int>(*bucket);
    if (const FamilyList* f = FindFamily(family)) {
      d.Traces = f->Copy(now, kBuckets[static_cast<std::size_t>(d.Bucket)].MaxErrAge);
      std::stable_sort(d.Traces.begin(), d.Traces.end(),
                       [](const TraceImpl* a, const TraceImpl* b) { return a->start() > b->start(); });
    }
  }
  if (base::Result<bool> exp = base::flag::ParseBool(r.FormValue("exp"))) d.Expanded = *exp;

  HtmlWriter out;
  if (base::Error err = PageTemplate().Execute(out, d)) base::log::Errorf("logz: Failed executing template: %v", err);
  // Placed after the last read of d.Traces and before the response is written, so a slow client
  // holds up no trace. If a trace was finished in the meantime, this may drop its last reference
  // and recycle it.
  for (TraceImpl* t : d.Traces) t->Unref();
  w.Header().Set("Content-Type", std::string(web::kHtmlContentType));
  (void)w.Write(out.str());
}

}  // namespace debug::logz
