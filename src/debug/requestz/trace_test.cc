/*
 * Checks a trace's life from New to its return to the pool: which buckets take it, when its last
 * reference goes, how a full event list folds, and what the span index and the active set show
 * meanwhile. The fixture's fake clock makes elapsed times exact. Several tests end two traces of
 * one family at the same moment: the buckets take the first and refuse the second, whose Finish
 * then releases it at once, so the effects of a release can be checked directly. The stress test
 * runs without the fixture and checks bounds on its counts.
 */
#include "debug/requestz/trace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "base/rand/rand.h"
#include "base/testutil/scoped_flag.h"
#include "cloud/platform/stdlog/testing/captured_lines.h"
#include "debug/requestz/histogram.h"
#include "debug/requestz/registry.h"
#include "debug/requestz/trace_impl.h"

namespace debug::requestz {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::seconds;

// A value that names itself, for LazyLog.
class Named final : public Printable {
 public:
  explicit Named(std::string name) : name_(std::move(name)) {}
  std::string String() const override { return name_; }

 private:
  std::string name_;
};

Value NamedValue(std::string name) { return std::make_shared<const Named>(std::move(name)); }

// The indices of the non-empty buckets.
std::vector<int> FilledBuckets(const std::array<TraceBucket, kNumBuckets>& buckets) {
  std::vector<int> filled;
  for (int i = 0; i < kNumBuckets; ++i) {
    if (!buckets[static_cast<std::size_t>(i)].Empty()) filled.push_back(i);
  }
  return filled;
}

// The traces of one bucket, oldest first (the references taken to list them are dropped again).
std::vector<TraceImpl*> BucketTraces(const TraceBucket& b) {
  // The pointers returned carry no reference: they serve for comparison, and for use only while
  // something else still holds the trace.
  std::vector<TraceImpl*> traces = b.Referenced();
  for (TraceImpl* t : traces) t->Unref();
  return traces;
}

std::vector<std::string> EventTexts(const Trace& t) {
  std::vector<std::string> texts;
  for (const Event& e : t.Events()) texts.push_back(e.WhatString());
  return texts;
}

// A fake package clock, a seeded random source and a family of the test's own: families live
// for the whole process, so each test names its own.
class RequestzTraceTest : public ::testing::Test {
 protected:
  RequestzTraceTest() {
    DeclareOptions();
    old_clock_ = SetClockForTesting(clock_);
  }
  // The clock is shared by the whole package, so the old one must be back before the next test.
  ~RequestzTraceTest() override { SetClockForTesting(old_clock_); }

  std::string FamilyName(std::string_view suffix = "") const {
    // In the test BucketLabels this gives "RequestzTraceTest.BucketLabels" plus the suffix.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "." + info->name() + std::string(suffix);
  }

  // Opens a trace of `family`, lets `elapsed` pass and finishes it.
  TraceImpl* Finished(const std::string& family, base::Duration elapsed, bool failed = false,
                      std::uint64_t trace_id = 0) {
    auto* t = static_cast<TraceImpl*>(New(family, "Method"));
    if (failed) t->SetError();
    // Span id 0 keeps the trace out of the span index.
    t->SetSkiroInfo(trace_id, 0);
    clock_->Advance(elapsed);
    // Drops the opening reference. If no bucket admitted the trace, it has already been reset and
    // pooled, and the pointer returned is good for comparison alone.
    t->Finish();
    return t;
  }

  std::shared_ptr<base::FakeClock> clock_ = std::make_shared<base::FakeClock>();
  std::shared_ptr<const base::Clock> old_clock_;
  base::rand::ScopedSeed seed_{87};
};

TEST_F(RequestzTraceTest, FinishedTracesEnterTheBucketsTheyMatch) {
  struct Case {
    const char* name;
    base::Duration elapsed;
    bool failed;
    std::uint64_t trace_id;
    std::vector<int> buckets;
    std::vector<int> traced;
  };
  // Buckets 0 to 7 start at 0, 0.05, 0.1, 0.2, 0.5, 1, 10 and 100 s, and bucket 8 takes errors. A
  // failure after 300 ms thus fits 0 to 3 and 8. 49 ms just misses bucket 1, while exactly 100 s
  // still enters bucket 7, so the lower bound is inclusive. A non-zero trace id fills the same
  // indices of the traced buckets.
  const Case cases[] = {
      {"slow success", seconds(2), false, 0, {0, 1, 2, 3, 4, 5}, {}},
      {"failed", milliseconds(300), true, 0, {0, 1, 2, 3, 8}, {}},
      {"traced slow success", seconds(2), false, 0xabc, {0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5}},
      {"traced failure", milliseconds(300), true, 0xabc, {0, 1, 2, 3, 8}, {0, 1, 2, 3, 8}},
      {"fast", milliseconds(49), false, 0, {0}, {}},
      {"very slow", seconds(100), false, 0, {0, 1, 2, 3, 4, 5, 6, 7}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with empty buckets, so no earlier trace can keep this one out or show up in
    // the result.
    const std::string family = FamilyName(c.name);
    Finished(family, c.elapsed, c.failed, c.trace_id);
    Family* f = FindFamily(family);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(FilledBuckets(f->Buckets), c.buckets);
    EXPECT_EQ(FilledBuckets(f->TracedBuckets), c.traced);
  }
}

TEST_F(RequestzTraceTest, BucketLabels) {
  // The position in this list is the bucket index that the other tests spell out: eight rising
  // thresholds, then errors.
  const char* want[kNumBuckets] = {"≥0s", "≥0.05s", "≥0.1s", "≥0.2s", "≥0.5s", "≥1s", "≥10s", "≥100s", "errors"};
  for (int i = 0; i < kNumBuckets; ++i) EXPECT_EQ(Cond::ForBucket(i).String(), want[i]);
}

TEST_F(RequestzTraceTest, ABucketAdmitsAtMostOneTracePerFiftyToHundredFiftyMilliseconds) {
  const std::string family = FamilyName();
  TraceImpl* first = Finished(family, seconds(1));
  // At 10 ms this trace matches bucket 0 alone, so that is where its refusal shows. The first, at
  // 1 s, matches buckets 0 to 5.
  TraceImpl* second = Finished(family, milliseconds(10));  // ends 10 ms after the first
  Family* f = FindFamily(family);
  for (int i : {0, 1, 2, 3, 4, 5}) {
    EXPECT_EQ(BucketTraces(f->Buckets[static_cast<std::size_t>(i)]), std::vector<TraceImpl*>{first}) << i;
  }
  clock_->Advance(milliseconds(140));  // 150 ms after the first: past the longest interval
  // The refused second trace went back to the pool when it finished, so this may be the same
  // object.
  TraceImpl* third = Finished(family, milliseconds(0));
  EXPECT_EQ(BucketTraces(f->Buckets[0]), (std::vector<TraceImpl*>{first, third}));
  (void)second;
}

TEST_F(RequestzTraceTest, TheEleventhAdmittedTracePushesOutTheOldest) {
  const std::string family = FamilyName();
  std::vector<TraceImpl*> admitted;
  // 1 ms matches bucket 0 alone, and steps of 200 ms exceed the longest admission interval of 150
  // ms. Each of the ten is therefore admitted, and the bucket is full afterwards.
  for (int i = 0; i < 10; ++i) {
    admitted.push_back(Finished(family, milliseconds(1)));
    clock_->Advance(milliseconds(200));
  }
  TraceImpl* oldest = admitted.front();
  const std::uint32_t gen = oldest->refs().Generation();
  // The trace now has two references, the bucket's and this one. When the bucket drops its own,
  // this one must keep the object from being recycled.
  ASSERT_TRUE(oldest->refs().Ref()) << "the page-like holder of the oldest trace";

  TraceImpl* eleventh = Finished(family, milliseconds(1));
  std::vector<TraceImpl*> want(admitted.begin() + 1, admitted.end());
  want.push_back(eleventh);
  EXPECT_EQ(BucketTraces(FindFamily(family)->Buckets[0]), want);
  EXPECT_EQ(oldest->refs().Generation(), gen) << "still held, so not recycled";
  // References count in steps of 2, so a 2 here is the one reference taken above, with the dead
  // mark clear.
  EXPECT_EQ(oldest->refs().TestOnlyRefs(), 2u);

  oldest->Unref();
  // Cycle raises the generation by one and clears the count, which shows that this Unref was the
  // last.
  EXPECT_EQ(oldest->refs().Generation(), gen + 1) << "released and recycled";
  EXPECT_EQ(oldest->refs().TestOnlyRefs(), 0u);
  EXPECT_EQ(oldest->Snapshot().family, "");
  Trace* next = New(family, "Method");
  EXPECT_EQ(next, oldest) << "the pool hands it out again";
  next->Finish();
}

TEST_F(RequestzTraceTest, AFullEventListKeepsTheFirstAndTheNewestAroundACountingMarker) {
  const std::string family = FamilyName();
  auto* t = static_cast<TraceImpl*>(New(family, "Method"));
  Trace* twin = New(family, "Method");  // ends with t, so that the buckets refuse t
  std::vector<std::string> recycled;
  t->SetRecycler([&recycled](const Value& v) { recycled.push_back(v->String()); });
  std::vector<base::TimePoint> times;
  // Growing steps of 1 to 10 ms give each event a distinct gap: e5 falls at 21 ms and e6 at 28 ms,
  // so the marker's time tells which slot it came from.
  for (int i = 0; i < 10; ++i) {
    clock_->Advance(milliseconds(i + 1));
    times.push_back(clock_->Now());
    t->LazyLog(NamedValue("e" + std::to_string(i)), false);
  }
  const std::vector<Event> full = t->Events();

  clock_->Advance(milliseconds(20));
  t->LazyLog(NamedValue("e10"), false);
  std::vector<Event> events = t->Events();
  // The marker sits at (10 - 1) / 2 = 4. It replaces e4, and e5 goes with it to make room, hence a
  // first count of 2.
  EXPECT_EQ(EventTexts(*t), (std::vector<std::string>{"e0", "e1", "e2", "e3", "(2 events discarded)", "e6", "e7",
                                                      "e8", "e9", "e10"}));
  EXPECT_EQ(events[4].When, times[5]) << "the marker takes the time of the slot after it";
  EXPECT_EQ(recycled, (std::vector<std::string>{"e4", "e5"}));

  clock_->Advance(milliseconds(20));
  // The marker exists by now, so just one more event, e6, is dropped and the count becomes 3.
  t->Printf("e%d", 11);
  events = t->Events();
  EXPECT_EQ(EventTexts(*t), (std::vector<std::string>{"e0", "e1", "e2", "e3", "(3 events discarded)", "e7", "e8",
                                                      "e9", "e10", "e11"}));
  EXPECT_EQ(events[4].When, times[6]);
  // The slots before the marker are never moved or rewritten.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(events[static_cast<std::size_t>(i)].When, full[static_cast<std::size_t>(i)].When);
    EXPECT_EQ(events[static_cast<std::size_t>(i)].Elapsed, full[static_cast<std::size_t>(i)].Elapsed);
  }
  EXPECT_EQ(events[9].Elapsed, milliseconds(20));
  EXPECT_FALSE(events[9].Recyclable) << "a Printf event is not recyclable";
  EXPECT_EQ(recycled, (std::vector<std::string>{"e4", "e5", "e6"}));

  // Both traces ran 55 + 20 + 20 = 95 ms and match buckets 0 and 1. The twin takes the places
  // first, so no bucket holds t after its Finish. The text event e11 does not appear among the
  // recycled values below.
  twin->Finish();
  t->Finish();  // refused by every bucket: released at once
  // Released: the recyclable values still held go to the recycler in list order.
  EXPECT_EQ(recycled, (std::vector<std::string>{"e4", "e5", "e6", "e0", "e1", "e2", "e3", "e7", "e8", "e9", "e10"}));
}

TEST_F(RequestzTraceTest, EventsKnowTheirElapsedTimeAndANewDay) {
  Trace* t = New(FamilyName(), "Method");
  clock_->Advance(milliseconds(5));
  t->Printf("first");
  clock_->Advance(milliseconds(7));
  t->Printf("second");
  // A full day later, so the day of the month differs from that of the event before.
  clock_->Advance(hours(24));
  t->Printf("tomorrow");
  std::vector<Event> events = t->Events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].Elapsed, milliseconds(5)) << "the first counts from the start";
  EXPECT_EQ(events[1].Elapsed, milliseconds(7));
  EXPECT_FALSE(events[1].NewDay);
  EXPECT_TRUE(events[2].NewDay);
  t->Finish();
}

TEST_F(RequestzTraceTest, LazyPrintfFormatsWhenPrintedFromValuesCopiedWhenLogged) {
  Trace* t = New(FamilyName(), "Method");
  std::string name = "before";
  // The temporary string behind c_str() is gone after this statement, so the event must have its
  // own copy of the characters, not the pointer.
  t->LazyPrintf("%s=%d %q", name, 5, std::string("temp").c_str());
  name = "after";
  EXPECT_EQ(EventTexts(*t), std::vector<std::string>{"before=5 \"temp\""});
  EXPECT_FALSE(t->Events()[0].Recyclable);
  t->Finish();
}

TEST_F(RequestzTraceTest, SetMaxEventsOnlyOnAnEmptyListAndAboveThree) {
  auto* t = static_cast<TraceImpl*>(New(FamilyName(), "Method"));
  // Below the smallest size of 4, so the call changes nothing.
  t->SetMaxEvents(3);
  EXPECT_EQ(t->MaxEvents(), 10u);
  t->SetMaxEvents(4);
  EXPECT_EQ(t->MaxEvents(), 4u);
  t->Printf("one");
  t->SetMaxEvents(50);
  EXPECT_EQ(t->MaxEvents(), 4u) << "ignored after the first event";
  // Six events go into 4 slots, with the marker at (4 - 1) / 2 = 1. The fifth event drops two and
  // the sixth one more, which makes 3; "one" and the two newest stay.
  for (int i = 0; i < 5; ++i) t->Printf("more");
  EXPECT_EQ(EventTexts(*t), (std::vector<std::string>{"one", "(3 events discarded)", "more", "more"}));
  t->Finish();
}

TEST_F(RequestzTraceTest, TheSpanIndexFindsATraceUntilItsRelease) {
  const std::string family = FamilyName();
  auto* t = static_cast<TraceImpl*>(New(family, "Method"));
  t->SetSkiroInfo(0, 31);
  TraceImpl* found = SpanIndex().FindReferenced(31);
  EXPECT_EQ(found, t);
  found->Unref();
  // At 1.234 ms the trace matches bucket 0 alone, so that bucket's reference is what keeps it
  // alive and in the index after Finish.
  clock_->Advance(std::chrono::microseconds(1234));
  t->Finish();
  found = SpanIndex().FindReferenced(31);
  EXPECT_EQ(found, t) << "bucket 0 holds it";
  if (found != nullptr) found->Unref();

  // Pushed out of its bucket by ten more, it is released and leaves the index.
  for (int i = 0; i < 10; ++i) {
    clock_->Advance(milliseconds(200));
    Finished(family, base::Duration(0));
  }
  EXPECT_EQ(SpanIndex().FindReferenced(31), nullptr);

  Family* f = FindFamily(family);
  // Latency is guarded by this mutex, which Finish also takes to add its measurement.
  std::lock_guard lock(f->LatencyMu);
  const std::unique_ptr<timeseries::Observable> minute = f->Latency.Minute();
  const auto& h = static_cast<const Histogram&>(*minute);
  // That is t and the ten that pushed it out. Those ten had no length, so the sum is t's 1234
  // alone.
  EXPECT_EQ(h.Total(), 11);
  EXPECT_EQ(h.sum(), 1234) << "one measurement per finish, in microseconds";
}

TEST_F(RequestzTraceTest, ANewSpanIdReplacesTheTracesOldIndexEntry) {
  Trace* t = New(FamilyName(), "Method");
  t->SetSkiroInfo(0, 41);
  // Has to remove the entry under 41 before adding 42; otherwise the release, which knows just the
  // latest id, would leave 41 pointing at a recycled trace.
  t->SetSkiroInfo(0, 42);
  EXPECT_EQ(SpanIndex().FindReferenced(41), nullptr);
  TraceImpl* found = SpanIndex().FindReferenced(42);
  EXPECT_EQ(found, t);
  found->Unref();
  t->Finish();
}

TEST_F(RequestzTraceTest, TheActiveSetHoldsOpenTraces) {
  const std::string family = FamilyName();
  Trace* a = New(family, "A");
  Trace* b = New(family, "B");
  EXPECT_EQ(FindActiveSet(family)->Size(), 2u);
  a->Finish();
  // AllReferenced takes a reference on each trace it lists, so each must be dropped again, or b
  // could never be released.
  std::vector<TraceImpl*> open = FindActiveSet(family)->AllReferenced();
  EXPECT_EQ(open, std::vector<TraceImpl*>{static_cast<TraceImpl*>(b)});
  for (TraceImpl* t : open) t->Unref();
  b->Finish();
  EXPECT_EQ(FindActiveSet(family)->Size(), 0u);
}

TEST_F(RequestzTraceTest, WithTheDebugOptionAUseAfterFinishIsLoggedAndTheTraceStaysDead) {
  base::testutil::ScopedFlag debug("requestz_debug_use_after_finish", "true");
  cloud::platform::stdlog::testing::CapturedLines log;
  Finished(FamilyName(), base::Duration(0));
  auto* t = static_cast<TraceImpl*>(New(FamilyName(), "Method"));
  t->Finish();  // ends with the first, so no bucket admits it: released at once
  EXPECT_FALSE(t->refs().Ref()) << "dead, never recycled";

  // With the option on, the last Unref returns before Reset. The object is neither cleared nor
  // pooled, so the stack stored by Finish is still there to be logged.
  t->Printf("late");
  std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("requestz: trace used after finish:\nFinished at:\nthread "), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("\nUsed at:\nthread "), std::string::npos) << lines[0];
  EXPECT_EQ(EventTexts(*t), std::vector<std::string>{"late"}) << "the event is still recorded";
  // Opening more traces must not bring t back, since it never returned to the pool.
  for (int i = 0; i < 5; ++i) {
    Trace* other = New(FamilyName(), "Method");
    EXPECT_NE(other, t);
    other->Finish();
  }
}

TEST_F(RequestzTraceTest, APooledTraceThatIsStillReferencedIsNeverHandedOut) {
  auto* t = static_cast<TraceImpl*>(New(FamilyName(), "Method"));
  ReturnToPool(t);  // a bug: pooled while its owner still holds it
  // The death test runs in a child process, so the pool of this process still holds t for the
  // second half. With these facts set New panics; with the ones set below it prints the line and
  // takes another trace.
  EXPECT_DEATH(
      {
        SetEnvFactsForTesting(false, true);
        New(FamilyName(), "Method");
      },
      "requestz: \\[BUG\\] tried to reference a dead trace \\{id:0x");

  const std::function<void()> restore = SetEnvFactsForTesting(false, false);
  cloud::platform::stdlog::testing::CapturedLines log;
  Trace* other = New(FamilyName(), "Method");
  EXPECT_NE(other, t);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("requestz: [BUG] tried to reference a dead trace {"), std::string::npos);
  other->Finish();
  // The failed FirstRef left its added 2 in t's count, so this Finish does not bring the count to
  // zero and t is not released or pooled again.
  t->Finish();
  restore();
}

// Many threads open, log to and finish traces while another lists the buckets, the active sets
// and the span index; the sanitizers and ThreadSanitizer watch.
TEST(RequestzTraceStress, OpenLogFinishBesideAReader) {
  DeclareOptions();
  constexpr int kWriters = 6;
  constexpr int kTracesEach = 2000;
  std::atomic<bool> done = false;
  std::atomic<int> recycled = 0;
  std::thread reader([&done] {
    while (!done.load()) {
      ForEachFamily([](const std::string&, Family& f) {
        for (const TraceBucket& b : f.Buckets) {
          for (TraceImpl* t : b.Referenced()) {
            (void)t->Events();
            // A writer may have finished the trace meanwhile, so this can be the last reference,
            // and release and recycling then run on the reader's thread too.
            t->Unref();
          }
        }
        std::lock_guard lock(f.LatencyMu);
        (void)f.Latency.Minute();
      });
      ForEachActiveSet([](const std::string&, TraceSet& s) {
        for (TraceImpl* t : s.AllReferenced()) {
          (void)t->Snapshot();
          t->Unref();
        }
      });
      // The same 64 span ids that the writers use, so lookups meet entries being replaced and
      // removed.
      for (std::uint64_t span = 1; span <= 64; ++span) {
        if (TraceImpl* t = SpanIndex().FindReferenced(span)) t->Unref();
      }
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([w, &recycled] {
      for (int i = 0; i < kTracesEach; ++i) {
        Trace* t = New(w % 2 ? "stress.odd" : "stress.even", "Method");
        t->SetRecycler([&recycled](const Value&) { recycled.fetch_add(1); });
        // Every third trace has a trace id and so is offered to the traced buckets as well. The
        // 12000 traces share 64 span ids, so a release often finds its entry taken over by another
        // trace, which Remove must leave alone.
        t->SetSkiroInfo(i % 3 ? 0 : 7, static_cast<std::uint64_t>(1 + (w * kTracesEach + i) % 64));
        for (int e = 0; e < 3; ++e) t->LazyLog(NamedValue("payload"), e == 1);
        if (i % 5 == 0) t->SetError();
        t->Finish();
      }
    });
  }
  for (auto& t : writers) t.join();
  // Set after the writers are joined, so the reader runs beside them to the end. Once it is joined
  // too, its references are gone and the count of recycled values is final.
  done = true;
  reader.join();
  EXPECT_EQ(FindActiveSet("stress.odd")->Size() + FindActiveSet("stress.even")->Size(), 0u);
  // Every payload reaches the recycler once its trace is released; the buckets still hold some.
  EXPECT_LE(recycled.load(), kWriters * kTracesEach * 3);
  // Two families with two bucket arrays each can hold back 2 * 2 * kNumBuckets * kBucketCapacity
  // traces of 3 payloads. With 9 buckets of 10 traces that is 1080 of the 36000 payloads logged.
  EXPECT_GE(recycled.load(), kWriters * kTracesEach * 3 - 2 * 2 * kNumBuckets * kBucketCapacity * 3);
}

}  // namespace
}  // namespace debug::requestz
