/*
 * Gathers what the request-trace page shows into one PageData. NewData decides whether sensitive
 * content may be shown, copies the family table and active counts, then resolves the request to
 * one trace by span id, a list of active or finished traces, or a rendered histogram. Traces enter
 * the result with a reference held, so the caller must call Release once rendering is done.
 * Traffic goes on meanwhile, so counts and lists taken at different steps can differ.
 */
#include "debug/requestz/page_data.h"

#include <algorithm>
#include <mutex>

#include "debug/requestz/histogram.h"
#include "debug/requestz/registry.h"
#include "debug/requestz/trace_impl.h"
#include "rpc/observability/policy/aclreg/aclreg.h"

namespace debug::requestz {
namespace {

namespace aclreg = rpc::observability::policy::aclreg;

constexpr std::string_view kDebuggingLabel = "debugging";

// The longest-running `count` active traces of `set` (count < 0: 10,000; 0: 20), by start.
std::vector<TraceImpl*> LongestRunning(const TraceSet& set, int count) {
  const std::size_t limit = count < 0 ? 10000 : count == 0 ? 20 : static_cast<std::size_t>(count);
  std::vector<TraceImpl*> traces = set.AllReferenced();
  std::sort(traces.begin(), traces.end(), [](TraceImpl* a, TraceImpl* b) { return a->start() < b->start(); });
  // Each trace in the list holds a reference, so those past the limit must give theirs back before
  // resize drops the pointers. With 25 traces and count 0, five are released and 20 remain.
  for (std::size_t i = limit; i < traces.size(); ++i) traces[i]->Unref();
  if (traces.size() > limit) traces.resize(limit);
  return traces;
}

// The family's histogram of bucket 9, 10 or 11, copied under its latency mutex and rendered
// after it.
void TakeHistogram(Family& f, int bucket, PageData& d) {
  std::unique_ptr<timeseries::Observable> h;
  {
    std::lock_guard lock(f.LatencyMu);
    if (bucket == kMinuteBucket) {
      h = f.Latency.Minute();
    } else if (bucket == kHourBucket) {
      h = f.Latency.Hour();
    } else {
      h = Histogram::New();
      h->CopyFrom(f.Latency.Total());
    }
  }
  d.HistogramWindow = bucket == kMinuteBucket ? "last minute" : bucket == kHourBucket ? "last hour" : "all time";
  d.Histogram = static_cast<Histogram&>(*h).Html();
}

}  // namespace

void PageData::Release() {
  for (TraceImpl* t : Traces) t->Unref();
  // Clearing makes a second Release do nothing instead of dropping the references twice.
  Traces.clear();
}

PageData NewData(const web::Request* r) {
  PageData d;
  if (r != nullptr) {
    if (InClusterTask()) {
      if (base::Error refusal = aclreg::LabelACL()->CheckAccessHTTP(*r, kDebuggingLabel)) {
        d.ShowSensitive = false;
        d.RedactReason = refusal.message();
      }
    }
    // This runs after the access check, so when both apply, its reason is the one shown.
    if (r->FormValue("show_sensitive") == "0") {
      d.ShowSensitive = false;
      d.RedactReason = "the show_sensitive request parameter is set to 0";
    }
  }
  ForEachFamily([&d](const std::string& name, Family& f) {
    RenderFamily rf{name, {}};
    for (const TraceBucket& b : f.Buckets) rf.Buckets.push_back({b.Empty(), b.cond().String()});
    d.Families.push_back(std::move(rf));
  });
  ForEachActiveSet([&d](const std::string& name, TraceSet& s) { d.ActiveTraceCount[name] = s.Size(); });

  const ParsedArgs parsed = r != nullptr ? ParseArgs(*r) : ParsedArgs{};
  d.Args = parsed.args;
  Args& a = d.Args;
  if (parsed.selects) {
    // A span id takes precedence over a family and bucket in the same request; the trace's own
    // family is used only if the request named none.
    if (a.SpanID != 0) {
      if (TraceImpl* t = SpanIndex().FindReferenced(a.SpanID)) {
        d.Traces.push_back(t);
        if (a.Family.empty()) a.Family = t->family();
      }
    } else if (a.Bucket == kActiveBucket) {
      a.Active = true;
      if (const TraceSet* set = FindActiveSet(a.Family)) {
        d.Traces = LongestRunning(*set, a.Num);
        // This count was taken before the list was gathered. Total is set only if the list is
        // shorter, which is what makes the page offer to show all.
        const std::size_t all = d.ActiveTraceCount[a.Family];
        if (d.Traces.size() < all) d.Total = all;
      }
    } else if (Family* f = FindFamily(a.Family)) {
      if (a.Bucket >= kMinuteBucket && a.Bucket <= kTotalBucket) {
        TakeHistogram(*f, a.Bucket, d);
      } else if (a.Bucket < kNumBuckets) {
        const auto& buckets = a.Skiro ? f->TracedBuckets : f->Buckets;
        d.Traces = buckets[static_cast<std::size_t>(a.Bucket)].Referenced();
      }
    }
  }
  if (a.Active) {
    std::stable_sort(d.Traces.begin(), d.Traces.end(), [](TraceImpl* x, TraceImpl* y) { return x->start() < y->start(); });
  } else {
    // Finished traces, the latest end first.
    std::vector<std::pair<base::TimePoint, TraceImpl*>> by_end;
    // The ends are computed once, before sorting, so a trace that changes meanwhile cannot give
    // the comparison two different answers.
    for (TraceImpl* t : d.Traces) by_end.emplace_back(t->start() + t->Snapshot().elapsed, t);
    std::stable_sort(by_end.begin(), by_end.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
    for (std::size_t i = 0; i < by_end.size(); ++i) d.Traces[i] = by_end[i].second;
  }
  return d;
}

}  // namespace debug::requestz
