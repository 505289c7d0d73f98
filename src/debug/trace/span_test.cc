/*
 * Exercises the sampling decision of spans: root spans against the trace period, inheritance by
 * children, the skeletal, bucketed, child-sampler and speculative layers, the explicit requests,
 * and the trace context made from the result. Tests steer Start through scoped flags, a settable
 * clock and preset span fields, then compare mask, probability and initiator id. Trace ids are
 * preset, or periods are chosen that give one outcome for whatever id is drawn, so that random ids
 * do not make results vary.
 */
#include "debug/trace/span.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "base/flag/flag.h"
#include "base/testutil/scoped_flag.h"
#include "debug/trace/interval.h"
#include "debug/trace/sampler.h"
#include "debug/trace/sampling.h"
#include "debug/trace/testing/trace_testing.h"
#include "debug/trace/trace_context.pb.h"

namespace debug::trace {
namespace {

using base::testutil::ScopedFlag;

// Passes only a threshold of all ones, which makes it the strictest id for checking a probability
// of 1.
constexpr std::uint64_t kLargestTraceID = std::numeric_limits<std::uint64_t>::max();

// A parent span with the given mask and initiator id, as if started upstream.
void MakeParent(Span& parent, std::uint32_t mask, std::uint64_t initiator, double probability = 0.25) {
  // The fields are set directly, without Start, so a test controls exactly what the child
  // inherits. A nonzero TraceID is what makes Start treat this span as a parent.
  parent.TraceID = 0xABC;
  parent.ID = 0x123;
  parent.Mask = mask;
  parent.InitiatorID = initiator;
  parent.SamplingProbability = probability;
}

class SpanStartTest : public ::testing::Test {
 protected:
  // Its clock is the one Start reads, so tests can set or advance the time that spans see.
  testing::SpanEnvironment env_;
};

TEST_F(SpanStartTest, RootSpansFollowThePeriod) {
  Span none;
  none.Start(nullptr, kSpanLocal, "root");
  EXPECT_NE(none.TraceID, 0u);
  EXPECT_NE(none.ID, 0u);
  EXPECT_EQ(none.ParentID, 0u);
  // The top byte depends on the clock, so it is masked off before the sampling bits are compared.
  EXPECT_EQ(none.Mask & ~kMaskTimeBucket, 0u);
  EXPECT_EQ(none.SamplingProbability, 0);
  EXPECT_EQ(none.InitiatorID, 0u);
  EXPECT_EQ(none.start().Nanoseconds(), std::chrono::nanoseconds(env_.clock->Now().time_since_epoch()).count());
  EXPECT_EQ(none.name(), "root");

  // A period of 1 gives a threshold of all ones, so the randomly drawn trace id is sampled
  // whatever its value.
  ScopedFlag every("skiro_trace_period", "1");
  Span all;
  all.Start(nullptr, kSpanClient, "root");
  EXPECT_EQ(all.Mask & ~kMaskTimeBucket, kMaskSampled);
  EXPECT_EQ(all.SamplingProbability, 1);
  // Only the bit common to both own initiator ids is checked, because the query-cost choice
  // depends on the random trace id.
  EXPECT_EQ(all.InitiatorID & kInitiatorBit, kInitiatorBit);
  EXPECT_EQ(all.Type, kSpanClient);
}

TEST_F(SpanStartTest, TheTimeBucketOfARootSpan) {
  const struct {
    // The buckets are 900 seconds long and wrap after 240 of them, so 216'000 seconds lands in
    // bucket 1 again.
    std::int64_t seconds;
    std::uint32_t bucket;
  } cases[] = {{0, 1}, {900, 2}, {215'999, 240}, {216'000, 1}};
  for (const auto& c : cases) {
    env_.clock->Set(base::TimePoint(std::chrono::seconds(c.seconds)));
    Span span;
    span.Start(nullptr, kSpanLocal, "root");
    EXPECT_EQ(span.Mask >> 24, c.bucket) << c.seconds;
  }
}

TEST_F(SpanStartTest, APresetProbabilityIsThePeriodUnlessAnOverrideIsActive) {
  Span preset;
  preset.TraceID = 5;  // below every threshold but 0
  // 0.5 becomes a period of 2 and a threshold of 2^63, which the trace id 5 passes.
  preset.SamplingProbability = 0.5;
  preset.Start(nullptr, kSpanLocal, "root");
  EXPECT_EQ(preset.TraceID, 5u);
  EXPECT_EQ(preset.SamplingProbability, 0.5);
  EXPECT_EQ(preset.Mask & kMaskSampled, kMaskSampled);

  // The override gives the interval an expiration, which makes Start ignore the preset 0.5 and use
  // the period 4, hence 0.25 below.
  web::Request override;
  override.form.Set("override", "start");
  override.form.Set("duration", "60s");
  override.form.Set("samplingperiod", "4");
  // An error that tests false means success, so the test stops here if the override was refused.
  ASSERT_FALSE(ApplyOverride(override));
  Span overridden;
  overridden.TraceID = 5;
  overridden.SamplingProbability = 0.5;
  overridden.Start(nullptr, kSpanLocal, "root");
  EXPECT_EQ(overridden.SamplingProbability, 0.25);
}

TEST_F(SpanStartTest, ChildrenInheritTheDecision) {
  // In the first case the speculative bit goes because the sampled bit is set too, and the
  // initiator id loses bit 33. A traced or skeletal parent with initiator id 0 gives its child 1,
  // while an untraced parent leaves it at 0.
  const struct {
    std::uint32_t parent_mask;
    std::uint64_t parent_initiator;
    std::uint32_t child_mask;
    std::uint64_t child_initiator;
  } cases[] = {
      {0x8001, 0x403FFFFFFFF, 0x1, 0x401FFFFFFFF},
      {0x8000, 0, 0x8000, 1},
      {0x1, 0, 0x1, 1},
      {0x10, 0, 0x10, 1},
      {0x1, 0x423FFFFFFFF, 0x1, 0x421FFFFFFFF},
      {0x0, 0, 0x0, 0},
  };
  for (const auto& c : cases) {
    Span parent;
    // Adds time bucket 7, which the child has to carry over unchanged rather than compute from its
    // own clock.
    MakeParent(parent, c.parent_mask | 0x07000000, c.parent_initiator);
    Span child;
    child.Start(&parent, kSpanServer, "child");
    EXPECT_EQ(child.TraceID, parent.TraceID);
    EXPECT_EQ(child.ParentID, parent.ID);
    EXPECT_NE(child.ID, parent.ID);
    EXPECT_EQ(child.Mask, c.child_mask | 0x07000000) << std::hex << c.parent_mask;
    EXPECT_EQ(child.InitiatorID, c.child_initiator) << std::hex << c.parent_mask;
    // The parent's 0.25 is inherited in every case, but Start resets it to 0 when the child ends
    // up untraced.
    EXPECT_EQ(child.SamplingProbability, c.child_mask == 0 ? 0 : 0.25) << std::hex << c.parent_mask;
    EXPECT_EQ(parent.NumChildren.load(), 1);
  }
}

TEST_F(SpanStartTest, SkeletalSamplingIsAHashOfTheTraceID) {
  ScopedFlag skeletal("skiro_skeletal_trace_period", "1000");
  int skeletal_roots = 0;
  for (std::uint64_t id = 1; id <= 5000; ++id) {
    Span span;
    // The ids are preset so that the outcome is repeatable, and the odd multiplier spreads them
    // over 64 bits without repeats.
    span.TraceID = id * 0x9E3779B97F4A7C15u;
    span.Start(nullptr, kSpanLocal, "root");
    const bool want = FingerprintTest(span.TraceID, 1000);
    ASSERT_EQ((span.Mask & kMaskSkeletal) != 0, want) << span.TraceID;
    if (want) {
      ++skeletal_roots;
      EXPECT_EQ(span.RelativeSkeletalSamplingProbability, 0.001);
      EXPECT_EQ(span.InitiatorID & kInitiatorBit, kInitiatorBit);
      // The skeletal rate has its own field, so being chosen this way leaves the ordinary
      // probability at 0.
      EXPECT_EQ(span.SamplingProbability, 0);
    }
  }
  // Guards against a loop in which no id passed, which would leave the checks inside the branch
  // unrun. About 5 of the 5000 ids are expected to pass.
  EXPECT_GT(skeletal_roots, 0);
}

TEST_F(SpanStartTest, TheSkeletalPeriodIsRestricted) {
  // 1500 is within range but not a multiple of 1000, and 501000 is a multiple but too large, so
  // each of these texts breaks one rule only. 0 is accepted.
  const struct {
    const char* text;
    const char* error;  // "" when accepted
  } cases[] = {
      {"", "empty string is not a valid restrictedTracePeriod"},
      {"abc", "strconv.ParseInt: parsing \"abc\": invalid syntax"},
      {"-1000", "period value must be greater than 0"},
      {"1500", "period values must be a multiple of 1000"},
      {"501000", "period value must be <= 500000"},
      {"500000", ""},
      {"0", ""},
  };
  for (const auto& c : cases) {
    // Starting from 3000 shows that a refused text leaves the earlier value in place.
    ASSERT_FALSE(base::flag::Set("skiro_skeletal_trace_period", "3000"));
    const base::Error err = base::flag::Set("skiro_skeletal_trace_period", c.text);
    EXPECT_EQ(err.message(), c.error) << c.text;
    EXPECT_EQ(base::flag::Lookup("skiro_skeletal_trace_period")->value->String(), *c.error ? "3000" : c.text);
  }
}

TEST_F(SpanStartTest, ExplicitSamplingRequests) {
  // The requests are applied to spans that were never started, so the masks hold no time bucket
  // and can be compared whole.
  struct Case {
    const char* name;
    std::uint32_t mask;
    void (*request)(Span&);
    bool disable_forced;
    std::uint32_t want_mask;
    double want_probability;
    bool own_initiator;  // else 0
  } cases[] = {
      {"AlwaysSample", 0, [](Span& s) { s.AlwaysSample(); }, false, 0x3, 1, true},
      {"AlwaysSample disabled", 0, [](Span& s) { s.AlwaysSample(); }, true, 0, 0, false},
      {"AlwaysSample on speculative", 0x8002, [](Span& s) { s.AlwaysSample(); }, false, 0x3, 1, true},
      {"AlwaysSpeculativelySample", 0, [](Span& s) { s.AlwaysSpeculativelySample(); }, false, 0x8002, 0, true},
      {"AlwaysSpeculativelySample disabled", 0, [](Span& s) { s.AlwaysSpeculativelySample(); }, true, 0, 0, false},
      {"TailSample not speculative", 0, [](Span& s) { s.TailSample(); }, false, 0, 0, false},
      {"TailSample speculative", 0x8002, [](Span& s) { s.TailSample(); }, false, 0x8003, 1, true},
      {"TailSample disabled", 0x8002, [](Span& s) { s.TailSample(); }, true, 0x8002, 0, false},
      {"TestOnlyAlwaysSkeletallySample", 0, [](Span& s) { s.TestOnlyAlwaysSkeletallySample(); }, true, 0x10, 0, true},
      {"NeverSample", 0x8013, [](Span& s) { s.NeverSample(); }, false, 0x8002, 0, false},
      {"InflationarySample 0", 0, [](Span& s) { s.InflationarySample(0); }, false, 0, 0, false},
      {"InflationarySample 0.5", 0x8002, [](Span& s) { s.InflationarySample(0.5); }, true, 0x1, 0.5, true},
      {"InflationarySample 7", 0, [](Span& s) { s.InflationarySample(7); }, false, 0x1, 1, true},
  };
  for (const Case& c : cases) {
    ScopedFlag disable("disable_forced_tracing", c.disable_forced ? "true" : "false");
    Span span;
    // 5 is below the thresholds of the nonzero probabilities used here, yet above the threshold 0
    // of InflationarySample(0), which therefore changes nothing.
    span.TraceID = 5;
    span.Mask = c.mask;
    c.request(span);
    EXPECT_EQ(span.Mask, c.want_mask) << c.name;
    EXPECT_EQ(span.SamplingProbability, c.want_probability) << c.name;
    // Compares with what OwnInitiatorID returns for the same trace id, so the check holds
    // whichever of the two own ids the options select.
    EXPECT_EQ(span.InitiatorID, c.own_initiator ? OwnInitiatorID(5) : 0) << c.name;
  }
  // A trace id above the threshold of 1 / p stays unsampled.
  Span high;
  // One more than 2^63, the threshold for a probability of 0.5, so this is the smallest id that
  // fails.
  high.TraceID = (std::uint64_t{1} << 63) + 1;
  high.InflationarySample(0.5);
  EXPECT_EQ(high.Mask, 0u);
  // The same span can be reused because the refused request left its mask at 0; a sampled span
  // would return early.
  high.TraceID = kLargestTraceID;
  high.InflationarySample(1);
  EXPECT_EQ(high.Mask, kMaskSampled);
}

TEST_F(SpanStartTest, BucketedSamplingForcesTheFirstSpanOfEachName) {
  bucketedsampler::SamplingParams params;
  // One event per second is allowed for this name, measured on the fixture's clock.
  params.samplingRates["Svc.M"] = 1;
  SetSamplerForTest(std::make_shared<bucketedsampler::BucketedSampler>(std::move(params), env_.clock));
  {
    // With the option off Start does not consult the sampler, so this span does not use up the
    // event that `first` needs.
    Span off;
    off.Start(nullptr, kSpanLocal, "Svc.M");  // the option is off
    EXPECT_EQ(off.Mask & kMaskTracedAnyKind, 0u);
  }
  ScopedFlag on("skiro_enable_bucketed_sampling", "true");
  Span first;
  // The "Recv." prefix is disregarded when the name is counted, which is why `second`, named plain
  // "Svc.M", finds the event already taken.
  first.Start(nullptr, kSpanLocal, "Recv.Svc.M");
  EXPECT_EQ(first.Mask & ~kMaskTimeBucket, kMaskSampled | kMaskForced);
  EXPECT_EQ(first.SamplingProbability, 1);
  Span second;
  second.Start(nullptr, kSpanLocal, "Svc.M");
  EXPECT_EQ(second.Mask & kMaskTracedAnyKind, 0u);
  // A sampled span is counted: a second later the rate would be 1 without it.
  ScopedFlag every("skiro_trace_period", "1");
  env_.clock->Advance(std::chrono::seconds(1));
  Span sampled;
  sampled.Start(nullptr, kSpanLocal, "Svc.M");
  // Turns ordinary sampling off again, so that only the bucketed sampler could trace `after`.
  ScopedFlag none("skiro_trace_period", "0");
  Span after;
  after.Start(nullptr, kSpanLocal, "Svc.M");
  EXPECT_EQ(after.Mask & kMaskTracedAnyKind, 0u);
  // The sampler is process-wide and would otherwise stay installed for later tests.
  SetSamplerForTest(nullptr);
}

// Returns one fixed decision and records the names it was asked about, so a test can check that it
// was consulted once with the child's name.
class FixedChildSampler final : public ChildSampler {
 public:
  explicit FixedChildSampler(ChildSamplerDecision decision) : decision_(decision) {}
  ChildSamplerDecision MakeDecision(std::string_view name) override {
    names.emplace_back(name);
    return decision_;
  }
  std::vector<std::string> names;

 private:
  ChildSamplerDecision decision_;
};

TEST_F(SpanStartTest, AParentsChildSamplerDecimatesTracedChildren) {
  // Keeping at 0.5 turns the inherited 0.25 into 0.125. Keeping at 0 gives probability 0 and adds
  // the forced bit, hence 0x3. When the child is dropped, the relative probability of 1 is
  // ignored.
  const struct {
    ChildSamplerDecision decision;
    std::uint32_t mask;
    double probability;
    std::uint64_t initiator;
  } cases[] = {
      {{true, 0.5}, 0x1, 0.125, 1},
      {{true, 0}, 0x3, 0, 1},
      {{false, 1}, 0, 0, 0},
  };
  for (const auto& c : cases) {
    Span parent;
    // The skeletal bit is set as well, to show that a dropped child loses both bits while a kept
    // child retains both.
    MakeParent(parent, kMaskSampled | kMaskSkeletal, 0);
    auto sampler = std::make_shared<FixedChildSampler>(c.decision);
    parent.childSampler = sampler;
    Span child;
    child.Start(&parent, kSpanLocal, "child");
    EXPECT_EQ(sampler->names, std::vector<std::string>{"child"});
    EXPECT_EQ(child.Mask & 0xFFFF, c.mask | (c.decision.Keep ? kMaskSkeletal : 0));
    EXPECT_EQ(child.SamplingProbability, c.probability);
    EXPECT_EQ(child.InitiatorID, c.initiator);
  }
}

TEST_F(SpanStartTest, SpeculativeSamplingOfUntracedSpans) {
  // Probability 1 gives a threshold of all ones, so an otherwise untraced span becomes speculative
  // whatever its trace id.
  ScopedFlag always("skiro_experimental_speculative_tracing_probability", "1");
  Span root;
  root.Start(nullptr, kSpanLocal, "root");
  EXPECT_EQ(root.Mask & ~kMaskTimeBucket, kMaskSpeculative | kMaskForced);
  EXPECT_EQ(root.InitiatorID & kInitiatorBit, kInitiatorBit);
  // Speculative sampling sets only mask bits and the initiator id; the probability stays that of
  // the ordinary decision.
  EXPECT_EQ(root.SamplingProbability, 0);
  Span parent;
  // The parent is untraced, so the child reaches the speculative step by itself instead of
  // inheriting the bits.
  MakeParent(parent, 0, 0);
  Span child;
  child.Start(&parent, kSpanLocal, "child");
  EXPECT_EQ(child.Mask, kMaskSpeculative | kMaskForced);
  // A value above 1 is out of range and turns speculative sampling off; it is not clamped to 1.
  ScopedFlag above("skiro_experimental_speculative_tracing_probability", "1.5");
  Span none;
  none.Start(nullptr, kSpanLocal, "root");
  EXPECT_EQ(none.Mask & kMaskTracedAnyKind, 0u);
}

TEST_F(SpanStartTest, TheTraceContextOfASpan) {
  EXPECT_EQ(ToTraceContextProto(nullptr), std::nullopt);
  Span span;
  MakeParent(span, 0x8001, 0x403FFFFFFFF, 0.25);
  span.ParentID = 9;
  const std::optional<perftools::tracing::TraceContextProto> context = ToTraceContextProto(&span);
  ASSERT_TRUE(context);
  EXPECT_EQ(context->trace_id(), 0xABCu);
  EXPECT_EQ(context->span_id(), 0x123u);
  EXPECT_EQ(context->trace_mask(), 0x8001u);
  EXPECT_EQ(context->parent_span_id(), 9u);
  // The inverse of 0.25.
  EXPECT_EQ(context->inverse_sampling_probability(), 4);
  EXPECT_EQ(context->initiator_id(), 0x403FFFFFFFFu);
  EXPECT_FALSE(context->has_trace_id_hi());
  span.SamplingProbability = 0;
  EXPECT_EQ(ToTraceContextProto(&span)->inverse_sampling_probability(), 0);
  // The field is written even when it is 0, so a reader can tell a known zero from an absent
  // value.
  EXPECT_TRUE(ToTraceContextProto(&span)->has_inverse_sampling_probability());
}

}  // namespace
}  // namespace debug::trace
