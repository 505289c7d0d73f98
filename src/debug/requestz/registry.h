// The process-wide state of requestz: the families with their buckets and latency series, the
// active traces of each family, the span index, the pool of traces, the package clock and the
// facts read at start-up. Internal to requestz (the trace code and the page).
//
// Families and active sets are created on first use and live for the whole process, each map
// under a reader/writer lock (lookups read, creation writes after looking again). Pooled
// traces are never freed: the pool only grows to its high-water mark, so a stale pointer to a
// trace always reaches a live object, and its generation tells a late reference from its next
// life.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "debug/requestz/bucket.h"
#include "debug/requestz/trace_set.h"
#include "debug/timeseries/timeseries.h"

namespace debug::requestz {

class TraceImpl;

struct Family {
  Family();
  std::array<TraceBucket, kNumBuckets> Buckets;        // every finished trace
  std::array<TraceBucket, kNumBuckets> TracedBuckets;  // finished traces with a trace id
  std::mutex LatencyMu;                                // serialises every use of Latency
  timeseries::MinuteHourSeries Latency;                // histograms of microseconds
};

// The package clock (the real one unless a test replaced it).
const base::Clock& Clock();
// Replaces the package clock; returns the old one. For tests, while no other thread uses the
// package.
std::shared_ptr<const base::Clock> SetClockForTesting(std::shared_ptr<const base::Clock> clock);

// Declares requestz_debug_use_after_finish (once) and makes the registries.
void DeclareOptions();
// Whether requestz_debug_use_after_finish is on.
bool DebugUseAfterFinish();
// The facts read at start-up: OSTREL_TASK_HANDLE and TEST_SRCDIR set and not empty.
bool InClusterTask();
bool UnderTest();
// Replaces both facts until the returned function puts them back. For tests.
std::function<void()> SetEnvFactsForTesting(bool cluster_task, bool under_test);

// The family of `name`, or null.
Family* FindFamily(std::string_view name);
Family& EnsureFamily(std::string_view name);
// Calls `f` on every family in name order, under the families' read lock.
void ForEachFamily(const std::function<void(const std::string& name, Family& f)>& f);

// The active set of `name`, or null.
TraceSet* FindActiveSet(std::string_view name);
TraceSet& EnsureActiveSet(std::string_view name);
// Calls `f` on every active set, under the active sets' read lock.
void ForEachActiveSet(const std::function<void(const std::string& name, TraceSet& s)>& f);

// Traces by span id.
TraceSet& SpanIndex();

// A pooled trace (a new one when the pool is empty), and back into the pool.
TraceImpl* TakeFromPool();
void ReturnToPool(TraceImpl* t);

}  // namespace debug::requestz
