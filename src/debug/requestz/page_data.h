// The data of the request-trace page: the families with their buckets and active counts, and
// the traces or the histogram that the request selects. Internal to requestz.
//
// Every listed trace is referenced where it was found, under the lock that guards that place,
// and stays referenced until the data's Release, so that it cannot be recycled while the page
// renders. Histograms are taken under the family's latency mutex and rendered after it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "debug/requestz/bucket.h"
#include "debug/requestz/page_args.h"
#include "debug/web/html.h"
#include "debug/web/request.h"

namespace debug::requestz {

class TraceImpl;

struct RenderBucket {
  bool Empty = true;
  std::string Cond;  // the bucket's label
};

struct RenderFamily {
  std::string Name;
  std::vector<RenderBucket> Buckets;  // kNumBuckets
};

struct PageData {
  PageData() = default;
  PageData(PageData&&) = default;
  PageData& operator=(PageData&&) = delete;
  PageData(const PageData&) = delete;
  ~PageData() { Release(); }

  std::vector<RenderFamily> Families;  // by name
  std::map<std::string, std::size_t> ActiveTraceCount;
  std::vector<TraceImpl*> Traces;  // each referenced until Release
  requestz::Args Args;
  bool ShowSensitive = true;
  std::string RedactReason;
  std::optional<web::SafeHtml> Histogram;
  std::string HistogramWindow;
  std::size_t Total = 0;  // the family's active traces, when the list shows fewer

  // Drops the references of the listed traces (once).
  void Release();
};

// The data for request `r` (null: the family table alone, payloads not hidden).
PageData NewData(const web::Request* r);

}  // namespace debug::requestz
