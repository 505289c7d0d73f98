#include "offline/external/attest/verifier/state_info.h"

#include <gtest/gtest.h>

#include "offline/common/attestutils/attestutils.h"

namespace offline::external::attest::verifier {
namespace {

using common::attestutils::kErrStateValidation;

TEST(ValidateBootStateTest, WithoutReplayTheLogIsNotRead) {
  attestation::PlatformParameters platform;
  platform.EventLog = {0xde, 0xad};
  auto state = ValidateBootState(platform, false);
  ASSERT_TRUE(state.has_value());
  EXPECT_FALSE(state->Enabled);
  EXPECT_TRUE(state->PermittedKeys.empty());
}

TEST(ValidateBootStateTest, UnreadableLogIsBlockable) {
  attestation::PlatformParameters platform;
  platform.EventLog = {0xde, 0xad};
  auto state = ValidateBootState(platform, true);
  ASSERT_FALSE(state.has_value());
  const std::string& message = state.error().message();
  EXPECT_TRUE(message.starts_with("failed to validate event log, error: validating event log: ")) << message;
  EXPECT_TRUE(message.ends_with(", blockable error: appliance state validation failed")) << message;
  EXPECT_TRUE(base::Is(state.error(), kErrStateValidation));
}

TEST(ValidateStateInfoTest, FaultsOfFormAreNotBlockable) {
  const base::Bytes nonce(20, 1);
  auto bad_key = ValidateStateInfo(nullptr, base::Bytes{0x00, 0x01}, nonce);
  ASSERT_FALSE(bad_key.has_value());
  EXPECT_TRUE(bad_key.error().message().starts_with("parsing the attestation key: ")) << bad_key.error().message();
  EXPECT_FALSE(base::Is(bad_key.error(), kErrStateValidation));
}

}  // namespace
}  // namespace offline::external::attest::verifier
