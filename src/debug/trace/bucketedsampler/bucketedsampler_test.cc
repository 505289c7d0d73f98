#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "base/testutil/log_capture.h"
#include "debug/trace/bucketedsampler/bucketed_sampler.h"
#include "debug/trace/bucketedsampler/sampling_params.h"

namespace debug::trace::bucketedsampler {
namespace {

using std::chrono::seconds;

perftools::tracing::SkiroSamplingConfig ConfigFromText(const std::string& text) {
  perftools::tracing::SkiroSamplingConfig config;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &config)) << text;
  return config;
}

// A sampler over a fake clock whose only configured name is "Svc.M", at `rate`.
class BucketedSamplerTest : public ::testing::Test {
 protected:
  BucketedSampler SamplerAt(float rate) {
    SamplingParams params;
    params.samplingRates["Svc.M"] = rate;
    return BucketedSampler(std::move(params), clock_);
  }

  std::shared_ptr<base::FakeClock> clock_ = std::make_shared<base::FakeClock>();
};

TEST_F(BucketedSamplerTest, TheFirstSpanIsPermittedUncountedAndOneSecondLaterTheRateIsOne) {
  BucketedSampler half = SamplerAt(0.5);
  BucketedSampler one = SamplerAt(1);
  EXPECT_TRUE(half.RecordEvent("Svc.M", false));
  EXPECT_TRUE(one.RecordEvent("Svc.M", false));
  clock_->Advance(seconds(1));
  // Rate 1 (one event over one second): within limit 1 only. Had the first span been counted,
  // the rate would be 1.5.
  EXPECT_FALSE(half.RecordEvent("Svc.M", false));
  EXPECT_TRUE(one.RecordEvent("Svc.M", false));
  // The refusal counted nothing: two seconds after the first span the rate is 0.5.
  clock_->Advance(seconds(1));
  EXPECT_TRUE(half.RecordEvent("Svc.M", false));
}

TEST_F(BucketedSamplerTest, AnAlreadySampledSpanIsCountedEvenOverTheLimit) {
  BucketedSampler sampler = SamplerAt(0.5);
  EXPECT_TRUE(sampler.RecordEvent("Svc.M", false));
  clock_->Advance(seconds(1));
  EXPECT_FALSE(sampler.RecordEvent("Svc.M", true));  // rate 1, counted all the same
  clock_->Advance(seconds(1));
  EXPECT_FALSE(sampler.RecordEvent("Svc.M", false));  // 1.5 events over 1.5 s; uncounted it was 0.5
}

TEST_F(BucketedSamplerTest, ReceivedAndSentHalvesShareTheLimiterOfTheBareName) {
  BucketedSampler sampler = SamplerAt(1);
  EXPECT_TRUE(sampler.RecordEvent("Recv.Svc.M", false));
  clock_->Advance(seconds(1));
  EXPECT_TRUE(sampler.RecordEvent("Sent.Svc.M", false));
  EXPECT_FALSE(sampler.RecordEvent("Svc.M", false));  // no time since the last counted event
  EXPECT_EQ(sampler.LimiterCount(), 1u);
}

TEST_F(BucketedSamplerTest, RateZeroNeverPermitsAndMakesNoLimiter) {
  BucketedSampler sampler = SamplerAt(0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(sampler.RecordEvent("Svc.M", false));
    EXPECT_FALSE(sampler.RecordEvent("Svc.M", true));
    clock_->Advance(seconds(10));
  }
  EXPECT_EQ(sampler.LimiterCount(), 0u);
}

TEST_F(BucketedSamplerTest, NamesBeyondTheLimiterCapAreRefused) {
  BucketedSampler sampler = SamplerAt(1);  // other names have the default rate
  for (std::size_t i = 0; i < kMaxLimiters; ++i) {
    EXPECT_TRUE(sampler.RecordEvent("name" + std::to_string(i), false)) << i;
  }
  EXPECT_FALSE(sampler.RecordEvent("one too many", false));
  EXPECT_EQ(sampler.LimiterCount(), kMaxLimiters);
  clock_->Advance(seconds(2'000'000));  // the default rate, 1e-6 per second, allows one more
  EXPECT_TRUE(sampler.RecordEvent("name0", false));
}

TEST_F(BucketedSamplerTest, AClockThatStepsBackwardsCountsAsNoTimeElapsed) {
  BucketedSampler sampler = SamplerAt(1);
  EXPECT_TRUE(sampler.RecordEvent("Svc.M", false));
  clock_->Set(clock_->Now() - seconds(10));
  EXPECT_FALSE(sampler.RecordEvent("Svc.M", false));
  clock_->Advance(seconds(1));  // the monotonic face moves too, but the rate reads the wall clock
  EXPECT_FALSE(sampler.RecordEvent("Svc.M", false));
  clock_->Advance(seconds(10));
  EXPECT_TRUE(sampler.RecordEvent("Svc.M", false));
}

TEST(SamplingParamsTest, EntriesBecomeRatesByName) {
  base::testutil::LogCapture log;
  const SamplingParams params = NewSamplingParams(ConfigFromText(R"pb(
    span_config { family: "Svc" name: "A" sampling_rate: 2 }
    span_config { name: "B" sampling_rate: 3 }
    span_config { name: "Recv.C" sampling_rate: 4 }
    span_config { family: "Sent.Svc" name: "D" sampling_rate: 5 }
    span_config { family: "Svc" name: "A" sampling_rate: 6 }
    span_config { family: "OnlyFamily" sampling_rate: 7 }
    span_config { sampling_rate: 0.25 }
  )pb"));
  EXPECT_EQ(params.samplingRates, (std::map<std::string, float, std::less<>>{
                                      {"B", 3}, {"C", 4}, {"Svc.A", 6}, {"Svc.D", 5}}));
  EXPECT_EQ(params.defaultSamplingRate, 0.25f);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0][0], 'E');
  EXPECT_NE(log.lines()[0].find("Skiro SpanSamplingConfig with only family: family: \"OnlyFamily\""),
            std::string::npos)
      << log.lines()[0];

  EXPECT_EQ(NewSamplingParams({}).defaultSamplingRate, kDefaultSamplingRate);
  EXPECT_EQ(params.RateOf("Svc.A"), 6);
  EXPECT_EQ(params.RateOf("unknown"), 0.25f);
}

}  // namespace
}  // namespace debug::trace::bucketedsampler
