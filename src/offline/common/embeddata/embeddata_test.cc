/*
 * Checks ToMap's keys, its order of reporting and its error texts, using StaticTree for the good
 * and clashing cases and a stub tree for read and walk failures. The last test runs MustToByteMap
 * in a death test, as it ends the process.
 */
#include "offline/common/embeddata/embeddata.h"

#include <gtest/gtest.h>

#include "base/format.h"

namespace offline::common::embeddata {
namespace {

TEST(ToMapTest, KeysByBaseNameOrPath) {
  const File files[] = {{"halvane3/keys/devkeys.pub", "dev"}, {"other/prodkeys.pub", "prod"}};
  StaticTree tree(files);
  ByteMap by_base = ToMap(tree, true).value();
  EXPECT_EQ(by_base, (ByteMap{{"devkeys.pub", base::ToBytes("dev")}, {"prodkeys.pub", base::ToBytes("prod")}}));
  // Only the first path starts with "halvane3/", so it loses that prefix while
  // "other/prodkeys.pub" is its own key.
  ByteMap by_path = ToMap(tree, false).value();
  EXPECT_EQ(by_path, (ByteMap{{"keys/devkeys.pub", base::ToBytes("dev")},
                              {"other/prodkeys.pub", base::ToBytes("prod")}}));
}

TEST(ToMapTest, DuplicateBaseNameNamesBothPathsInWalkOrder) {
  // The folder "a" is walked before the folder "a.b".
  const File files[] = {{"a.b/devkeys.pub", "2"}, {"a/devkeys.pub", "1"}};
  // The files are listed in the opposite order, so the expected text holds only if Walk sorts
  // them.
  auto map = ToMap(StaticTree(files), true);
  ASSERT_FALSE(map.has_value());
  EXPECT_EQ(map.error().message(),
            R"(duplicate key "devkeys.pub" from conflicting paths "a/devkeys.pub" and "a.b/devkeys.pub")");
}

// Fails in Walk when built with an error; with an empty one it visits a single path, whose read
// then fails.
class BrokenTree final : public FileTree {
 public:
  explicit BrokenTree(base::Error walk_err) : walk_err_(walk_err) {}
  base::Error Walk(const std::function<base::Error(std::string_view)>& visit) const override {
    if (walk_err_) return walk_err_;
    return visit("keys/devkeys.pub");
  }
  base::Result<base::Bytes> ReadFile(std::string_view) const override {
    return base::Fail(base::Error("permission denied"));
  }

 private:
  base::Error walk_err_;
};

TEST(ToMapTest, ReadAndWalkFailures) {
  auto unreadable = ToMap(BrokenTree(base::Error()), true);
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().message(), R"(failed to read embedded file "keys/devkeys.pub": permission denied)");

  base::Error walk_err("walk broke");
  auto walk = ToMap(BrokenTree(walk_err), true);
  ASSERT_FALSE(walk.has_value());
  // Compares the error itself: ToMap hands a walk error back without adding text.
  EXPECT_EQ(walk.error(), walk_err);
}

TEST(MustToByteMapDeathTest, StopsWithTheCause) {
  const File files[] = {{"x/k.pub", ""}, {"y/k.pub", ""}};
  EXPECT_EXIT(MustToByteMap(StaticTree(files), true), ::testing::ExitedWithCode(1),
              R"(embeddata: failed to create byte map: duplicate key "k.pub" from conflicting paths "x/k.pub" and "y/k.pub")");
}

}  // namespace
}  // namespace offline::common::embeddata
