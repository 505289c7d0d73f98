/*
 * Checks that SetUpSampler makes no sampler while its enabling option is off, makes one from the
 * configuration text when it is on, and ends the process when that text does not parse. Options
 * have to be set before SetUpSampler runs, and the result is then read back through the
 * process-wide Sampler().
 */
#include "debug/trace/sampler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "base/flag/flag.h"
#include "base/log/init.h"
#include "base/registry/registry.h"
#include "base/testutil/scoped_flag.h"
#include "debug/trace/options.h"

namespace debug::trace {
namespace {

class SamplerHookTest : public ::testing::Test {
 protected:
  // The sampler is process-wide, so one left behind would still answer Sampler() in a later test.
  void TearDown() override { SetSamplerForTest(nullptr); }

  // The comma expression declares the options while the fixture is constructed, before a test body
  // sets them by name.
  bool declared_ = (DeclareOptions(), true);
  std::shared_ptr<base::FakeClock> clock_ = std::make_shared<base::FakeClock>();
};

TEST_F(SamplerHookTest, MakesNoSamplerWhileBucketedSamplingIsOff) {
  base::testutil::ScopedFlag config("skiro_sampling_config", "not a configuration");
  SetUpSampler(clock_);
  EXPECT_EQ(Sampler(), nullptr);
}

TEST_F(SamplerHookTest, MakesTheSamplerFromTheConfigurationOverItsClock) {
  base::testutil::ScopedFlag on("skiro_enable_bucketed_sampling", "true");
  base::testutil::ScopedFlag config("skiro_sampling_config",
                                    R"pb(span_config { family: "Svc" name: "M" sampling_rate: 1 }
                                         span_config { sampling_rate: 0 })pb");
  SetUpSampler(clock_);
  const std::shared_ptr<bucketedsampler::BucketedSampler> sampler = Sampler();
  ASSERT_NE(sampler, nullptr);
  EXPECT_FALSE(sampler->RecordEvent("Other", false));  // the default rate is 0 here
  // "Recv.Svc.M" draws on the same allowance as "Svc.M": at a rate of 1 it uses up the event, so
  // "Svc.M" is refused 500 ms later and accepted after the full second.
  EXPECT_TRUE(sampler->RecordEvent("Recv.Svc.M", false));
  clock_->Advance(std::chrono::milliseconds(500));
  EXPECT_FALSE(sampler->RecordEvent("Svc.M", false));
  clock_->Advance(std::chrono::milliseconds(500));
  EXPECT_TRUE(sampler->RecordEvent("Svc.M", false));
}

TEST(SamplerHookDeathTest, AConfigurationThatDoesNotParseEndsTheStartUp) {
  EXPECT_DEATH(
      {
        base::log::Init();  // the standard-error sink
        DeclareOptions();
        (void)base::flag::Set("skiro_enable_bucketed_sampling", "true");
        (void)base::flag::Set("skiro_sampling_config", "span_config { bogus: 1 }");
        halvane::registry::RegisterInit([] { SetUpSampler(); });
        halvane::registry::RunInitsForTest();
      },
      "Error parsing skiro_sampling_config 1:[0-9]+: .*no field named \"bogus\"");
}

}  // namespace
}  // namespace debug::trace
