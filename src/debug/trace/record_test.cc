/*
 * Runs spans from Start through annotations to Finish and examines the captured records as raw
 * decoded text, in which fields appear by number. The fixture supplies a fake clock and a record
 * capture, whose presence also makes tracing active. Most tests set a trace period of 1 so that
 * root spans are sure to be traced; others set the masks by hand or force skeletal sampling. Log
 * output, annotation limits and the span's text forms are checked along the way.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/format.h"
#include "base/log/verbosity.h"
#include "base/status/status.h"
#include "base/testutil/log_capture.h"
#include "base/testutil/scoped_flag.h"
#include "debug/trace/sampling.h"
#include "debug/trace/span.h"
#include "debug/trace/testing/trace_testing.h"
#include "debug/tracesink/testing/tracesink_testing.h"
#include "debug/tracesink/trace_record.pb.h"
#include "host/deployment/testing/values.h"

namespace debug::trace {
namespace {

using base::testutil::ScopedFlag;

bool RecordHas(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Matches how decoded text shows a fixed 64-bit field: 0x123 becomes 0x0000000000000123, with
// zeros filling sixteen digits.
std::string Fixed64Text(std::uint64_t v) { return base::Sprintf("0x%016x", v); }

// A describing value of the annotations' own kind.
class Described final : public TextDescriber {
 public:
  std::string String() const override { return "described"; }
};

// Spans whose records are captured, with tracing active; the trace clock fake, ids seeded.
class SpanRecordTest : public ::testing::Test {
 protected:
  // Uses whatever capture_ holds at the end, so a test that uninstalls the capture midway has to
  // install a new one.
  void TearDown() override { capture_->Uninstall(); }

  // The only record written so far, as protoc --decode_raw shows it.
  std::string OnlyRecord() {
    // With no record the result is an empty string, so a test goes on to fail its text checks and
    // does not index an empty vector.
    const std::vector<std::string> records = capture_->records();
    EXPECT_EQ(records.size(), 1u);
    return records.empty() ? "" : tracesink::testing::DecodeRaw(records[0]);
  }

  // Declared before capture_, so the environment is set up first and torn down last.
  testing::SpanEnvironment env_;
  std::shared_ptr<testing::RecordCapture> capture_ = testing::RecordCapture::Install();
};

// Logs a value of each kind under a root span, then looks for the matching piece of decoded text
// for each one.
TEST_F(SpanRecordTest, ARootSpansRecordWithItsAnnotations) {
  ScopedFlag every("skiro_trace_period", "1");
  Span span;
  span.Start(nullptr, kSpanLocal, "root");
  // Taken before Finish, which clears the start time.
  const std::string start = Fixed64Text(static_cast<std::uint64_t>(span.start().Nanoseconds()));
  span.Log(0, "k", "text");
  span.Log(0, "", 42);
  span.Log(3, "b", true);
  span.Log(3, "d", 2.5);
  // Where std::int64_t is long, long long is a distinct type of the same width, so both are tried,
  // the latter through Log and LogAny alike.
  span.Log(3, "i64", std::int64_t{1} << 40);
  span.Log(3, "ll", 1LL << 41);
  span.LogAny(3, "anyll", 1LL << 42);
  span.LogAny(3, "f", 1.5f);
  span.Log(3, "described", std::make_shared<Described>());
  span.Log(3, "set", MessageSetFiller([](proto2::bridge::MessageSet&) {}));
  // A null describer must be written as the text <nil> and not be called.
  span.Log(3, "nil", std::shared_ptr<Described>());
  span.Log(3, "nofill", MessageSetFiller());
  span.SetStatus(base::status::Newf(3, "bad %d", 1));
  // Moves the clock only after all the logging, so every annotation carries the start time while
  // the end lies two seconds later.
  env_.clock->Advance(std::chrono::seconds(2));
  span.Finish();
  const std::string record = OnlyRecord();
  // Each part is a literal piece of the decoded text, with its indentation showing the nesting.
  // Doubles appear as their bits: 2.5 is 0x4004000000000000, and the float 1.5 is widened to
  // 0x3ff8000000000000. The shifted integers are decimal: 1 << 40 is 1099511627776.
  for (const std::string& part : {
           "1: " + Fixed64Text(span.ID) + "\n", "2: " + Fixed64Text(span.TraceID) + "\n",
           base::Sprintf("16: %d\n", static_cast<std::int32_t>(span.Mask)), std::string("18: \"root\"\n"),
           std::string("32: 0x3ff0000000000000\n"),  // probability 1
           std::string("34: 1\n"),                   // SPAN_LOCAL
           std::string("36: 1\n"), base::Sprintf("43: %d\n", span.InitiatorID), std::string("38: 0\n"),
           "51: " + start + "\n",
           std::string("41 {\n  1: 3\n  2: \"generic\"\n  3: \"bad 1\"\n"),
           "9 {\n  10: 0x00000000\n  11 {\n    13: \"text\"\n    27: \"k\"\n    54: " + start + "\n  }\n"
           "  11 {\n    21: 42\n    54: " + start + "\n  }\n}\n",
           std::string("    27: \"b\"\n    30: 1\n"), std::string("    23: 0x4004000000000000\n    27: \"d\"\n"),
           std::string("    22: 1099511627776\n    27: \"i64\"\n"),
           std::string("    22: 2199023255552\n    27: \"ll\"\n"), std::string("    22: 4398046511104\n    27: \"anyll\"\n"), std::string("    23: 0x3ff8000000000000\n    27: \"f\"\n"),
           std::string("    13: \"described\"\n    27: \"described\"\n"), std::string("    24: \"\"\n    27: \"set\"\n"),
           std::string("    13: \"<nil>\"\n    27: \"nil\"\n"), std::string("    24: \"\"\n    27: \"nofill\"\n"),
       }) {
    EXPECT_TRUE(RecordHas(record, part)) << part << "\nin\n" << record;
  }
  // A root has no parent; probabilities without meaning and the overflow mark are left out.
  for (const char* absent : {"\n14: ", "\n48: ", "\n56: ", "\n57: "}) EXPECT_FALSE(RecordHas(record, absent)) << absent;
  // The clock has not moved since Finish, so reading it again gives the end time. Fields 52 and 53
  // are equal because BuildRecord fills both from the same argument.
  const std::string stopped = Fixed64Text(static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(env_.clock->Now().time_since_epoch()).count()));
  EXPECT_TRUE(RecordHas(record, "52: " + stopped + "\n53: " + stopped + "\n")) << record;
}

TEST_F(SpanRecordTest, ASecondFinishLogsAndWritesNothing) {
  ScopedFlag every("skiro_trace_period", "1");
  Span span;
  span.Start(nullptr, kSpanLocal, "twice");
  span.Finish();
  // Capturing starts after the first Finish, so the single line expected can only come from the
  // second.
  base::testutil::LogCapture log;
  span.Finish();
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0][0], 'E');
  EXPECT_TRUE(RecordHas(log.lines()[0], "span twice finished without matching start")) << log.lines()[0];
  EXPECT_EQ(capture_->records().size(), 1u);
}

TEST_F(SpanRecordTest, AChildRecordNamesItsParentAndTheQueryCostProbability) {
  // The parent is never started; filling in its fields by hand is enough for the child to inherit
  // from it, and it writes no record that would disturb the count of one.
  Span parent;
  parent.TraceID = 0xABC;
  parent.ID = 0x123;
  parent.Mask = kMaskSampled;
  parent.SamplingProbability = 0.5;
  parent.InitiatorID = kOwnQueryCostInitiatorID;
  Span child;
  child.Start(&parent, kSpanServer, "child");
  child.Finish();
  const std::string record = OnlyRecord();
  EXPECT_TRUE(RecordHas(record, "14: 0x0000000000000123\n")) << record;
  EXPECT_TRUE(RecordHas(record, "34: 3\n")) << record;  // SPAN_SERVER_HALF
  // Not the initiator: bit 33 is cleared, so neither the initiator mark nor the query-cost share.
  EXPECT_FALSE(RecordHas(record, "\n36: ")) << record;
  EXPECT_FALSE(RecordHas(record, "\n48: ")) << record;
  // Apart from the cleared bit, the parent's initiator id must reach the child unchanged.
  EXPECT_TRUE(RecordHas(record, base::Sprintf("43: %d\n", kOwnQueryCostInitiatorID & ~kInitiatorBit))) << record;
}

TEST_F(SpanRecordTest, TheInitiatorsQueryCostShare) {
  ScopedFlag every("skiro_trace_period", "1");
  ScopedFlag query_cost("talvex_skiro_proto_inverse_probability", "1");  // every id chosen
  Span span;
  span.Start(nullptr, kSpanClient, "initiator");
  // Checked first because BuildRecord writes the share only for an id that has both the initiator
  // bit and the query-cost bit.
  ASSERT_EQ(span.InitiatorID, kOwnQueryCostInitiatorID);
  span.Finish();
  const std::string record = OnlyRecord();
  EXPECT_TRUE(RecordHas(record, "48: 0x3ff0000000000000\n")) << record;  // 1 / 1
  EXPECT_TRUE(RecordHas(record, "34: 2\n")) << record;                   // SPAN_CLIENT_HALF
}

TEST_F(SpanRecordTest, AFullChannelKeepsItsHeadAMarkerAndItsTail) {
  ScopedFlag every("skiro_trace_period", "1");
  Span span;
  span.Start(nullptr, kSpanLocal, "busy");
  // One entry more than the 1024 that a channel holds. The marker needs a slot too, so this first
  // overflow costs two entries: 511, whose place the marker takes, and 512.
  for (int i = 0; i < 1025; ++i) {
    // Gives each entry its own time, which makes the marker's time distinguishable from its
    // neighbours'.
    env_.clock->Advance(std::chrono::microseconds(1));
    span.Log(7, "n", i);
  }
  std::vector<annotation> list = span.Annotations(7);
  ASSERT_EQ(list.size(), 1024u);
  EXPECT_TRUE(span.Overflowed());
  // Slots 0 to 510 keep the first 511 entries, slot 511 is the marker, and slots 512 to 1023 hold
  // entries 513 to 1024: 511 + 1 + 512 = 1024.
  const auto* marker = std::get_if<DiscardedAnnotations>(&list[511].value.variant());
  ASSERT_NE(marker, nullptr);
  EXPECT_EQ(marker->String(), "(2 events discarded)");
  EXPECT_EQ(list[511].key, "");
  // The marker takes the time of the first entry it swallowed after the one it replaced.
  EXPECT_EQ(list[511].ts.Duration, list[512].ts.Duration - std::chrono::microseconds(1));
  EXPECT_EQ(std::get<std::int32_t>(list[510].value.variant()), 510);
  EXPECT_EQ(std::get<std::int32_t>(list[512].value.variant()), 513);  // 511 and 512 are gone
  EXPECT_EQ(std::get<std::int32_t>(list[1023].value.variant()), 1024);

  // With the marker already in place, one more entry discards only one: 513 goes, the count rises
  // from 2 to 3, and slot 512 now holds 514.
  span.Log(7, "n", 1025);
  list = span.Annotations(7);
  ASSERT_EQ(list.size(), 1024u);
  EXPECT_EQ(std::get<DiscardedAnnotations>(list[511].value.variant()).count, 3);
  EXPECT_EQ(std::get<std::int32_t>(list[512].value.variant()), 514);
  span.Finish();
  const std::string record = OnlyRecord();
  EXPECT_TRUE(RecordHas(record, "    13: \"(3 events discarded)\"\n")) << "the marker is written as its text";
  EXPECT_TRUE(RecordHas(record, "\n56: 1\n"));
}

// First checks which annotations a skeletal-only span keeps, then what SkeletalOnly does as a
// filter on the sink.
TEST_F(SpanRecordTest, SkeletalOnlySpansRecordOnlyWhatAsksForAnyKind) {
  Span span;
  span.Start(nullptr, kSpanLocal, "skeletal");
  span.TestOnlyAlwaysSkeletallySample();
  span.Log(0, "plain", "dropped");
  span.LogIfTracedAnyKind(0, "any", "kept");
  EXPECT_TRUE(span.Annotations(0).size() == 1 && span.Annotations(0)[0].key == "any");
  span.Finish();
  const std::string record = OnlyRecord();
  // The relative probability, here 1, is written because it is above zero; for other spans the
  // field is left out.
  EXPECT_TRUE(RecordHas(record, "57: 0x3ff0000000000000\n")) << record;
  EXPECT_TRUE(RecordHas(record, "27: \"any\"")) << record;

  // With the skeletal-only filter the sink drops such a record, and keeps a sampled one.
  const std::function<void()> restore = tracesink::InstallRecordSinkFilter(SkeletalOnly);
  // The capture already holds the record of the first span, so a count still at 1 after this one
  // means that the filter dropped it.
  span.Start(nullptr, kSpanLocal, "skeletal");
  span.TestOnlyAlwaysSkeletallySample();
  span.Finish();
  EXPECT_EQ(capture_->records().size(), 1u);
  span.Start(nullptr, kSpanLocal, "sampled");
  span.TestOnlyAlwaysSkeletallySample();
  // Adds sampling to the skeletal bit, so SkeletalOnly gives false and the count rises to 2.
  span.AlwaysSample();
  span.Finish();
  EXPECT_EQ(capture_->records().size(), 2u);
  // Removes the filter again, so that it does not go on dropping skeletal records after this test.
  restore();
}

// Covers two separate reasons for silence: a span that was not chosen, and a span that would be
// chosen while no capture makes tracing active.
TEST_F(SpanRecordTest, NothingIsWrittenForUntracedSpansNorWhileTracingIsInactive) {
  Span untraced;
  untraced.Start(nullptr, kSpanLocal, "untraced");
  untraced.Log(0, "k", "v");
  EXPECT_TRUE(untraced.Annotations(0).empty());
  untraced.Finish();
  EXPECT_TRUE(capture_->records().empty());

  ScopedFlag every("skiro_trace_period", "1");
  capture_->Uninstall();
  Span traced;
  traced.Start(nullptr, kSpanLocal, "inactive");
  traced.Log(0, "k", "v");
  EXPECT_TRUE(traced.Annotations(0).empty());
  traced.Finish();
  // Puts a capture back for TearDown to uninstall.
  capture_ = testing::RecordCapture::Install();
  EXPECT_TRUE(capture_->records().empty());
}

TEST_F(SpanRecordTest, AValueOfAnotherKindIsRefusedAtVerbosityOne) {
  ScopedFlag every("skiro_trace_period", "1");
  Span span;
  span.Start(nullptr, kSpanLocal, "kinds");
  const base::log::Level previous = base::log::GlobalVerbosity();
  base::log::SetGlobalVerbosity(1);
  // Starts after the span does, so only lines from the two LogAny calls are counted.
  base::testutil::LogCapture log;
  span.LogAny(0, "u", 7u);
  span.LogAny(0, "s", std::string("accepted"));
  // Restored before the assertions, because a failing ASSERT returns at once and would leave the
  // verbosity raised. It also keeps the later Finish from logging its record text.
  base::log::SetGlobalVerbosity(previous);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0][0], 'I');
  EXPECT_TRUE(RecordHas(log.lines()[0], "cannot handle type unsigned int annotation")) << log.lines()[0];
  // Only the string was stored; the unsigned value, which is none of the accepted kinds, left no
  // entry behind.
  ASSERT_EQ(span.Annotations(0).size(), 1u);
  EXPECT_EQ(span.Annotations(0)[0].key, "s");
  span.Finish();
}

TEST_F(SpanRecordTest, TextFormsOfASpan) {
  host::deployment::Values values = host::deployment::Get();
  values.trace_viewer_host = "viewer.example.test";
  host::deployment::testing::ScopedValues viewer(values);
  Span span;
  span.Start(nullptr, kSpanLocal, "text \"form\"");
  // The span has not been traced yet, so there is no link.
  EXPECT_EQ(span.SkiroURL(), std::nullopt);
  // The fields are overwritten by hand so that the expected texts can be literals, and with these
  // values the span counts as traced.
  span.TraceID = 0xABC;
  span.ID = 0x123;
  span.ParentID = 0x45;
  span.Mask = 0x8001;
  span.SamplingProbability = 0.5;
  span.InitiatorID = 0x403FFFFFFFF;
  span.NumChildren.store(2);
  EXPECT_EQ(span.String(),
            "name: \"text \\\"form\\\"\",TraceID: abc, ID: 123, ParentID: 45, Mask: 8001, Type: 0, Status: <nil>, "
            "SamplingProbability: 0.5, InitiatorID: 403ffffffff, NumChildren: 2");
  // The link has the ids in decimal, 0x123 as 291 and 0xABC as 2748, where String() above shows
  // them in hexadecimal.
  EXPECT_EQ(span.SkiroURL(), base::Sprintf("https://viewer.example.test/viewer?span_id=291&start_seconds=%d&trace_id=2748",
                                           span.start().Nanoseconds() / 1'000'000'000));
  span.SetStatus(base::status::Newf(5, "gone"));
  EXPECT_TRUE(RecordHas(span.String(), "Status: generic::not_found: gone,")) << span.String();
  span.Finish();
}

}  // namespace
}  // namespace debug::trace
