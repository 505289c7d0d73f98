// Run by ctest once per environment (see CMakeLists.txt): each suite names what its environment
// holds.
#include "cloud/transport/hurm/features.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "base/env.h"

namespace cloud::transport::hurm {
namespace {

// HALVANE_SDK_GO_EXPERIMENTAL_METRICS=yes, HALVANE_SDK_GO_EXPERIMENTAL_TRACING=true,
// halvane_sdk_go_LOGGING=true.
TEST(FeaturesExperimental, OnlyTrueUnderTheExactPrefix) {
  // Concurrent first calls share one scan.
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([] { EXPECT_TRUE(IsFeatureEnabled("TRACING")); });
  for (auto& t : threads) t.join();

  EXPECT_FALSE(IsFeatureEnabled("METRICS"));  // "yes" is not true
  EXPECT_FALSE(IsFeatureEnabled("LOGGING"));  // the prefix is compared with case
  EXPECT_FALSE(IsFeatureEnabled("tracing"));  // and so is the name
  EXPECT_FALSE(IsFeatureEnabled("EXPERIMENTAL_TRACING"));  // the longer prefix goes whole
}

TEST(FeaturesExperimental, LaterEnvironmentChangesHaveNoEffect) {
  EXPECT_FALSE(IsFeatureEnabled("METRICS"));
  base::SetEnv("HALVANE_SDK_GO_METRICS", "true");
  base::UnsetEnv("HALVANE_SDK_GO_EXPERIMENTAL_TRACING");
  EXPECT_FALSE(IsFeatureEnabled("METRICS"));
  EXPECT_TRUE(IsFeatureEnabled("TRACING"));
}

// HALVANE_SDK_GO_METRICS=True, HALVANE_SDK_GO_TRACING=TRUE, HALVANE_SDK_GO_LOGGING=1,
// HALVANE_SDK_GO_EXPERIMENTAL_LOGGING=yes.
TEST(FeaturesPlain, TrueInAnyLetterCase) {
  EXPECT_TRUE(IsFeatureEnabled("METRICS"));
  EXPECT_TRUE(IsFeatureEnabled("TRACING"));
  EXPECT_FALSE(IsFeatureEnabled("LOGGING"));  // "1" is not the text true
}

}  // namespace
}  // namespace cloud::transport::hurm
