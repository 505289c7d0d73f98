#include "debug/talvex/propagation.h"

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testutil/child.h"
#include "base/testutil/log_capture.h"
#include "base/testutil/temp_dir.h"
#include "debug/talvex/default_tags.h"
#include "debug/talvex/layerlocal/layerlocal.h"
#include "debug/talvex/talvex.h"

namespace debug::talvex {
namespace {

using ::testing::HasSubstr;
using ::testing::SizeIs;

constexpr KeyId kPlaceholderLayerLocalId = 29;  // "placeholder_layer_local_0029"

std::string TalvexTrackingOf(std::initializer_list<Tag> tags) {
  std::string out;
  for (const Tag& t : tags) AppendTrackingEntry(out, t.Key, t.Value);
  return out;
}

// `protoc --decode_raw` of a serialized message.
std::string TalvexDecodeRaw(const std::string& bytes) {
  base::testutil::TempDir dir;
  const std::string path = (dir.path() / "message.bin").string();
  std::ofstream(path, std::ios::binary) << bytes;
  const auto run = base::testutil::RunChild({"/bin/sh", "-c", "protoc --decode_raw < " + path});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return run.out;
}

// One test, since the hook fills process-wide sets once: before it runs, only received tags
// travel; after it, own tags travel by their metadata.
TEST(TalvexPropagationTest, ProtoBeforeAndAfterTheLayerLocalHook) {
  ASSERT_TRUE(DefaultTags()->Set("").ok());
  auto root = base::Background();
  auto ctx = NewContext(root, {{"originator", "svc"}, {"cid", "c1"}, {"free", "x"},
                               {"placeholder_layer_local_0029", "ll"}});
  ASSERT_TRUE(ctx.has_value());
  auto handle = FromContext(*ctx);

  auto before = handle->Proto();
  ASSERT_NE(before, nullptr);
  EXPECT_TRUE(before->has_tracking_tag());
  EXPECT_EQ(before->tracking_tag(), "");
  const std::string raw = TalvexDecodeRaw(before->SerializeAsString());
  EXPECT_THAT(raw, HasSubstr("1: \"svc\""));
  EXPECT_THAT(raw, HasSubstr("2: \"\""));
  EXPECT_EQ(handle->TagSetProto(false), std::nullopt);
  EXPECT_EQ(FromContext(root), nullptr);

  {
    base::testutil::LogCapture log;
    layerlocal::RegisterTagKeys({kPlaceholderLayerLocalId, 5});
    RunLayerLocalHook({"no_such_key", "cid", "placeholder_layer_local_0029"});
    const auto lines = log.lines();
    ASSERT_THAT(lines, SizeIs(3));
    EXPECT_THAT(lines[0], HasSubstr("The tag originator is registered as layer-local, but does not have "
                                    "the is_layer_local marker set in tags_metadata.textproto. Skipping."));
    EXPECT_THAT(lines[1], HasSubstr("The tag \"no_such_key\" is specified in the -talvex_layer_local_tags "
                                    "flag, but does not have a key ID in tags_metadata.textproto. Skipping."));
    EXPECT_THAT(lines[2], HasSubstr("The tag \"cid\" is specified in the -talvex_layer_local_tags flag, but "
                                    "does not have the is_layer_local marker set in tags_metadata.textproto. "
                                    "Skipping."));
  }
  auto after = handle->Proto();
  EXPECT_EQ(after->tracking_tag(), TalvexTrackingOf({{"originator", "svc"}, {"cid", "c1"}}));
  EXPECT_EQ(after->layer_local_tracking_tag(), TalvexTrackingOf({{"placeholder_layer_local_0029", "ll"}}));
  EXPECT_THAT(TalvexDecodeRaw(after->SerializeAsString()), HasSubstr("3: \"\\002placeholder_layer_local_0029"));

  // A received handle sends its message unchanged. A handle derived from it copies the received
  // tags into its own, so they then travel by their metadata: "peer" has none and stays here.
  rpc::TalvexContext wire;
  wire.set_tracking_tag(TalvexTrackingOf({{"peer", "1"}, {"rpc", "r"}, {"cid", "old"}, {"gone", "2"}}));
  auto received = Handle::FromWire(wire);
  EXPECT_EQ(received->Proto()->SerializeAsString(), wire.SerializeAsString());
  auto in_ctx = base::WithValue(root, &kTalvexKey, received);
  auto derived = NewContext(in_ctx, {{"cid", "new"}, {"gone", ""}});
  ASSERT_TRUE(derived.has_value());
  EXPECT_EQ(FromContext(*derived)->Proto()->tracking_tag(),
            TalvexTrackingOf({{"cid", "new"}, {"rpc", "r"}}));

  // The hook ends the process when an id is registered twice.
  EXPECT_EXIT(
      {
        layerlocal::RegisterTagKeys({kPlaceholderLayerLocalId});
        RunLayerLocalHook({});
      },
      ::testing::ExitedWithCode(1), "");
}

TEST(TalvexPropagationTest, TagSetProtoDropsSensitiveTagsAndCutsAt4096Bytes) {
  rpc::TalvexContext wire;
  const std::string big(2030, 'v');
  wire.set_tracking_tag(TalvexTrackingOf({{"placeholder_pii_0016", "secret"}, {"unregistered", "u"},
                                          {"cid", big}, {"rpc", big}, {"cidc", "1"}}));
  auto handle = Handle::FromWire(wire);
  auto all = handle->TagSetProto(false);
  ASSERT_TRUE(all.has_value());
  // 28 + 15 + 2035 = 2078 bytes; "rpc" would make 4,113 and ends the list.
  ASSERT_EQ(all->tag_size(), 3);
  EXPECT_EQ(all->tag(0).key(), "placeholder_pii_0016");
  EXPECT_EQ(all->tag(2).key(), "cid");
  auto safe = handle->TagSetProto(true);
  ASSERT_TRUE(safe.has_value());
  // Without the personal and the unregistered tags: 2035 + 2035 + 7 = 4,077 bytes.
  ASSERT_EQ(safe->tag_size(), 3);
  EXPECT_EQ(safe->tag(0).key(), "cid");
  EXPECT_EQ(safe->tag(2).key(), "cidc");
}

}  // namespace
}  // namespace debug::talvex
