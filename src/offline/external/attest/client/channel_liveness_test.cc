// The tool's channel to the appliance lasts through long silences of a live appliance whose
// gRPC server keeps gRPC's default ping policy. The test waits for minutes of real time (the
// silences themselves).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "offline/external/attest/client/run.h"
#include "offline/external/attest/client/tool_channel_for_test.h"

namespace offline::external::attest::client {
namespace {

using namespace std::chrono_literals;

// Longer than such a server bears a channel that pings every 30 s during a call (it closes the
// connection, "too_many_pings", after about two minutes) or between calls (sooner).
constexpr base::Duration kApplianceSilence = 200s;

// Both silences at once, each on a channel of its own: an appliance that holds a call for that
// long, and one that answers at once but hears nothing for that long between two calls (whether
// its connection lasts or the channel connects again, the second call has to be answered).
TEST(ChannelLivenessTest, AnswersArriveAfterLongSilences) {
  HoldingServer holding(kApplianceSilence), answering(0s);
  ASSERT_TRUE(holding.started());
  ASSERT_TRUE(answering.started());
  ToolChannel held(holding.target()), idle(answering.target());
  ASSERT_FALSE(held.dial_error) << held.dial_error.message();
  ASSERT_FALSE(idle.dial_error) << idle.dial_error.message();
  base::Error held_err;
  std::thread held_call([&] { held_err = held.Call(RunSettings{}.flow_timeout); });
  base::Error before = idle.Call(RunSettings{}.flow_timeout);
  std::this_thread::sleep_for(kApplianceSilence);
  base::Error after = idle.Call(RunSettings{}.flow_timeout);
  held_call.join();
  EXPECT_FALSE(held_err) << "during a call: " << held_err.message();
  EXPECT_FALSE(before) << "first call: " << before.message();
  EXPECT_FALSE(after) << "after the silence between calls: " << after.message();
}

}  // namespace
}  // namespace offline::external::attest::client
