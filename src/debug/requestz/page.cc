/*
 * Renders the request-trace page and its pieces as HTML. Handler and StatusTableHTML each take a
 * PageData, run it through a template kept in a function-local static, then release the trace
 * references it holds; nothing may read its traces after that. The full page is written in order:
 * prolog, family table, redaction notice, then the chosen traces, a not-found message or a
 * histogram. Plain strings go out through the writer's Text and Url, while markup goes through
 * Html as constants or as values that are already SafeHtml.
 */
#include "debug/requestz/page.h"

#include <variant>

#include "base/format.h"
#include "cloud/platform/stdlog/stdlog.h"
#include "debug/lazysafehtml/lazysafehtml.h"
#include "debug/requestz/page_data.h"
#include "debug/requestz/page_env.h"
#include "debug/requestz/registry.h"
#include "debug/requestz/time_text.h"
#include "debug/requestz/trace_impl.h"
#include "debug/web/template.h"
#include "host/deployment/deployment.h"

namespace debug::requestz {
namespace {

using web::HtmlWriter;
using web::SafeHtml;

double Seconds(std::chrono::nanoseconds d) { return std::chrono::duration<double>(d).count(); }

// An event's What as the page shows it: safe HTML as it is, anything else escaped.
void WriteWhat(HtmlWriter& out, const EventWhat& what) {
  // The variant can hold a null Value, which must not be dereferenced; it goes on to WhatString()
  // like a Value without an HTML form.
  if (const Value* v = std::get_if<Value>(&what); v != nullptr && *v != nullptr) {
    if (std::optional<SafeHtml> html = (*v)->Html()) {
      out.Html(*html);
      return;
    }
  }
  Event e;
  e.What = what;
  out.Text(e.WhatString());
}

// A link with `text`, or the text greyed when `link` is false.
void Cell(HtmlWriter& out, bool link, const std::string& url, std::string_view text) {
  if (link) {
    out.Html(SafeHtml::Constant("<td><a href=\"")).Url(url).Html(SafeHtml::Constant("\">")).Text(text);
    out.Html(SafeHtml::Constant("</a></td>"));
  } else {
    out.Html(SafeHtml::Constant("<td class=\"empty\">")).Text(text).Html(SafeHtml::Constant("</td>"));
  }
}

base::Error WriteStatusTable(HtmlWriter& out, const PageData& d) {
  const Args& a = d.Args;
  out.Html(SafeHtml::Constant("<table class=\"families\">\n"));
  for (const RenderFamily& f : d.Families) {
    out.Html(SafeHtml::Constant("<tr><td class=\"family\">")).Text(f.Name).Html(SafeHtml::Constant("</td>"));
    const auto count = d.ActiveTraceCount.find(f.Name);
    const std::size_t active = count == d.ActiveTraceCount.end() ? 0 : count->second;
    Cell(out, active != 0, a.Link("fam", f.Name, "b", kActiveBucket), base::Sprintf("[%d active]", active));
    for (std::size_t i = 0; i < f.Buckets.size(); ++i) {
      // The position in Buckets is the bucket number of the link. a.Link keeps the current view
      // switches, so opening another bucket stays expanded if this view was.
      Cell(out, !f.Buckets[i].Empty, a.Link("fam", f.Name, "b", static_cast<int>(i)), "[" + f.Buckets[i].Cond + "]");
    }
    for (const auto& [bucket, label] :
         {std::pair{kMinuteBucket, "[minute]"}, std::pair{kHourBucket, "[hour]"}, std::pair{kTotalBucket, "[total]"}}) {
      // Histogram links start from a fresh query with only b and fam, so exp, rtraced and num are
      // not carried over. They are links in every row, with no test for an empty histogram.
      cloud::platform::url::Values q;
      q.Set("b", std::to_string(bucket));
      q.Set("fam", f.Name);
      Cell(out, true, web::WithQuery("/requestz", q), label);
    }
    out.Html(SafeHtml::Constant("</tr>\n"));
  }
  out.Html(SafeHtml::Constant("</table>\n"));
  return base::Error();
}

void WriteProlog(HtmlWriter& out) {
  out.Html(SafeHtml::Constant(
      "<!DOCTYPE html>\n<html><head><title>requestz</title>\n<link rel=\"shortcut icon\" href=\""));
  out.Url(host::deployment::Get().debug_page_icon);
  out.Html(SafeHtml::Constant(
      "\">\n<style>\n"
      "table.traces td { font-family: monospace; vertical-align: top; }\n"
      ".time { text-align: right; white-space: pre; }\n"
      ".empty { color: #999; }\n"
      ".warning { color: red; }\n"
      "tr.trace td { font-weight: bold; }\n"
      "</style>\n</head>\n<body>\n<h1>requestz</h1>\n"));
}

void WriteNotice(HtmlWriter& out, const PageData& d) {
  if (d.ShowSensitive) return;
  out.Html(SafeHtml::Constant("<p class=\"warning\">RPC payloads will not be shown: ")).Text(d.RedactReason);
  out.Html(SafeHtml::Constant(".</p>\n"));
}

// One view switch: a link unless it is the current view.
void Switch(HtmlWriter& out, const Args& a, bool skiro, bool expanded, std::string_view label) {
  // The current view is plain text. The others change both switches in one Link call, which leaves
  // family, bucket and count as they are.
  if (a.Skiro == skiro && a.Expanded == expanded) {
    out.Text(label);
  } else {
    out.Html(SafeHtml::Constant("<a href=\"")).Url(a.Link("rtraced", skiro, "exp", expanded));
    out.Html(SafeHtml::Constant("\">")).Text(label).Html(SafeHtml::Constant("</a>"));
  }
  out.Html(SafeHtml::Constant("\n"));
}

void WriteTrace(HtmlWriter& out, const PageData& d, const TraceImpl& t) {
  out.Html(SafeHtml::Constant("<tr class=\"trace\"><td>")).Text(When(t));
  out.Html(SafeHtml::Constant("</td><td class=\"time\">")).Text(ElapsedTime(t));
  out.Html(SafeHtml::Constant("</td><td>")).Html(HTMLTitle(t)).Html(SafeHtml::Constant("</td></tr>\n"));
  if (!d.Args.Expanded) return;
  for (const Event& e : t.Events()) {
    out.Html(SafeHtml::Constant("<tr><td class=\"time\">")).Text(e.WhenString());
    out.Html(SafeHtml::Constant("</td><td class=\"time\">")).Text(Elapsed(e.Elapsed));
    out.Html(SafeHtml::Constant("</td><td>... "));
    // The check is per event: with ShowSensitive off, a sensitive event still shows its time and
    // elapsed columns, and only its content is replaced.
    if (e.Sensitive && !d.ShowSensitive) {
      out.Html(SafeHtml::Constant("<em>[redacted]</em>"));
    } else {
      WriteWhat(out, e.What);
    }
    out.Html(SafeHtml::Constant("</td></tr>\n"));
  }
}

void WriteEpilog(HtmlWriter& out, const PageData& d) {
  const Args& a = d.Args;
  if (!d.Traces.empty()) {
    out.Html(SafeHtml::Constant("<h3>Family: ")).Text(a.Family).Html(SafeHtml::Constant("</h3>\n<p>\n"));
    Switch(out, a, false, false, "[Normal/Summary]");
    Switch(out, a, false, true, "[Normal/Expanded]");
    // Args::url() writes rtraced only for buckets from 0 up, so for active traces, bucket -1,
    // these two links would lead to the normal view.
    if (!a.Active) {
      Switch(out, a, true, false, "[Skiro/Summary]");
      Switch(out, a, true, true, "[Skiro/Expanded]");
    }
    out.Html(SafeHtml::Constant("</p>\n"));
    // NewData sets Total only when the active list was cut short. With 50 active traces and the
    // default limit of 20 this reads "Showing 20 of 50 traces.", and num=-1 raises the limit to
    // 10,000.
    if (d.Total != 0) {
      out.Text(base::Sprintf("Showing %d of %d traces. ", d.Traces.size(), d.Total));
      out.Html(SafeHtml::Constant("<a href=\"")).Url(a.Link("num", -1)).Html(SafeHtml::Constant("\">show all</a>\n"));
    }
    out.Html(SafeHtml::Constant("<table class=\"traces\">\n<caption>"));
    out.Text(a.Active ? "Active Requests" : "Completed Requests");
    out.Html(SafeHtml::Constant(
        "</caption>\n<tr><th>When</th><th class=\"time\">Elapsed (s)</th><th>Type</th></tr>\n"));
    for (const TraceImpl* t : d.Traces) WriteTrace(out, d, *t);
    out.Html(SafeHtml::Constant("</table>\n"));
  } else if (a.SpanID != 0) {
    out.Html(SafeHtml::Constant("<p>")).Text(base::Sprintf("No trace found with id %016x", a.SpanID));
    out.Html(SafeHtml::Constant("</p>\n"));
  }
  // NewData fills this for buckets 9 to 11, which list no traces, so the block stands apart from
  // the branches above.
  if (d.Histogram) {
    out.Html(SafeHtml::Constant("<h3>Latency (in microseconds) of ")).Text(a.Family);
    out.Html(SafeHtml::Constant(" over the ")).Text(d.HistogramWindow).Html(SafeHtml::Constant("</h3>\n"));
    out.Html(*d.Histogram);
  }
  out.Html(SafeHtml::Constant(
      "<p>Traces of long-running objects, such as RPC clients, are on <a href=\"/logz\">/logz</a>.</p>\n"
      "</body></html>\n"));
}

base::Result<web::Template<PageData>> BuildPage() {
  return web::Template<PageData>("requestz", [](HtmlWriter& out, const PageData& d) {
    WriteProlog(out);
    // An error from the table ends the page here, before the notice, the traces and the closing
    // tags.
    if (base::Error err = WriteStatusTable(out, d)) return err;
    WriteNotice(out, d);
    WriteEpilog(out, d);
    return base::Error();
  });
}

base::Result<web::Template<PageData>> BuildStatusTable() {
  return web::Template<PageData>("StatusTable", WriteStatusTable);
}

// What the title link of a finished traced request shows.
struct TitleLink {
  std::string viewer_url;
  std::string method;
  SafeHtml title;
};

base::Result<web::Template<TitleLink>> BuildTitleLink() {
  return web::Template<TitleLink>("link", [](HtmlWriter& out, const TitleLink& l) {
    out.Html(SafeHtml::Constant("<a href=\"")).Url(l.viewer_url).Html(SafeHtml::Constant("\">")).Text(l.method);
    out.Html(SafeHtml::Constant("</a>")).Html(l.title);
    return base::Error();
  });
}

const web::Template<PageData>& PageTemplate() {
  // A static local is initialised once even when several page threads arrive together, so they
  // share one template.
  static const auto page = lazysafehtml::InternalTemplate<PageData>(BuildPage);
  return page();
}

const web::Template<PageData>& StatusTableTemplate() {
  static const auto table = lazysafehtml::InternalTemplate<PageData>(BuildStatusTable);
  return table();
}

const web::Template<TitleLink>& TitleLinkTemplate() {
  static const auto link = lazysafehtml::InternalTemplate<TitleLink>(BuildTitleLink);
  return link();
}

// The lazy title as HTML: its Html(), else its String() escaped.
SafeHtml TitleHtml(const Value& title) {
  if (title == nullptr) return SafeHtml();
  if (std::optional<SafeHtml> html = title->Html()) return *html;
  HtmlWriter out;
  out.Text(title->String());
  return std::move(out).Take();
}

}  // namespace

std::string Elapsed(std::chrono::nanoseconds d) {
  std::string s = base::Sprintf("%.6f", Seconds(d));
  if (d >= std::chrono::seconds(1)) return s;
  const std::size_t point = s.find('.');
  if (point == std::string::npos) return s;
  // For 0.001234 the point is at index 1: the first loop blanks index 0, the second blanks 2 and 3
  // and stops at the digit 1. Characters are replaced, not removed, so the columns stay aligned; a
  // zero duration becomes a lone point among spaces.
  for (std::size_t i = 0; i < point; ++i) s[i] = ' ';
  for (std::size_t i = point + 1; i < s.size() && s[i] == '0'; ++i) s[i] = ' ';
  return s;
}

std::string When(const TraceImpl& t) { return DateTimeText(t.start()); }

std::string ElapsedTime(const TraceImpl& t) {
  base::Duration d = t.Snapshot().elapsed;
  // A recorded elapsed of 0 stands for a trace still running, so its age is measured against the
  // clock at the time of rendering.
  if (d == base::Duration(0)) d = Clock().Now() - t.start();
  return base::Sprintf("%.6f", Seconds(d));
}

SafeHtml HTMLTitle(const TraceImpl& t) {
  // One snapshot serves the whole title, so that method, ids and elapsed time are not read at
  // separate moments while traffic changes the trace.
  const TraceSnapshot s = t.Snapshot();
  const SafeHtml title = TitleHtml(s.title);
  // A link needs both a recorded elapsed time and a trace id; other requests fall through to the
  // plain method and title.
  if (s.elapsed > base::Duration(0) && s.trace_id != 0) {
    cloud::platform::url::Values q;
    q.Set("host", ShortHostName());
    q.Set("trace_id", base::Sprintf("0x%016x", s.trace_id));
    q.Set("id", base::Sprintf("0x%016x", s.span_id));
    q.Set("start", CompactDateTimeText(s.start));
    q.Set("rpc_duration", base::Sprintf("%0.6f", Seconds(s.elapsed)));
    HtmlWriter out;
    const TitleLink link{web::WithQuery("https://" + host::deployment::Get().trace_viewer_host + "/trace", q),
                         s.method, title};
    if (base::Error err = TitleLinkTemplate().Execute(out, link)) {
      cloud::platform::stdlog::Printf("requestz: Failed executing HTML Title template for trace %v : %v",
                                      t.DebugString(), err);
      // A separate writer leaves behind whatever the failed template had already put into out.
      HtmlWriter failed;
      failed.Text("error in debug::requestz::HTMLTitle");
      return std::move(failed).Take();
    }
    return std::move(out).Take();
  }
  HtmlWriter out;
  out.Text(s.method).Html(title);
  return std::move(out).Take();
}

void Handler(web::ResponseWriter& w, const web::Request& r) {
  w.Header().Set("Content-Type", std::string(web::kHtmlContentType));
  // The traces in d each carry a reference and the template reads them through raw pointers, so
  // Release has to come after Execute, on the error path too. An error is only logged, and what
  // was rendered before it is still sent.
  PageData d = NewData(&r);
  HtmlWriter out;
  if (base::Error err = PageTemplate().Execute(out, d)) cloud::platform::stdlog::Printf("requestz: %v", err);
  d.Release();
  (void)w.Write(out.str());
}

SafeHtml StatusTableHTML() {
  // Without a request the arguments are defaults, so the bucket links carry no view switches from
  // the embedding page.
  PageData d = NewData(nullptr);
  HtmlWriter out;
  if (base::Error err = StatusTableTemplate().Execute(out, d)) cloud::platform::stdlog::Printf("requestz: %v", err);
  d.Release();
  return std::move(out).Take();
}

}  // namespace debug::requestz
