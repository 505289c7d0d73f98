/*
 * Checks the digest against known values, then the hiding decision and its cache with a one-entry
 * allow-set and with the built-in one.
 */
#include "base/protogoreflect/protogoreflect.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "base/status/proto/status.pb.h"
#include "base/status/testdata/test_extension.pb.h"

namespace base::protogoreflect {
namespace {

TEST(ProtoGoReflect, DigestMatchesPublishedVectors) {
  EXPECT_EQ(HexEncode(Hash("")), "6c62272e07bb014262b821756295c58d");
  EXPECT_EQ(HexEncode(Hash("a")), "d228cb696f1a8caf78912b704e4a8964");
  EXPECT_EQ(HexEncode(Hash("foobar")), "343e1662793c64bf6f0d3597ba446f18");
}

TEST(ProtoGoReflect, AllowSetDecidesAndIsCached) {
  const auto* allowed = util::StatusProto::descriptor();
  const auto* hidden = base::status::testing::Payload::descriptor();
  ASSERT_EQ(ImportPath(allowed), "base/status/proto");
  // Only the first digest decides; the file digest and library 3 merely fill the entry.
  const AllowEntry table[] = {{Hash("base/status/proto"), Hash("base/status/proto/status.proto"), 3}};
  FieldHider hider(table);
  EXPECT_FALSE(hider.UnexportField(allowed, 0));
  EXPECT_TRUE(hider.UnexportField(hidden, 1));
  EXPECT_EQ(hider.CachedTypes(), 2u);
  // Another field index of the same type gets the cached answer, so the count stays at 2.
  EXPECT_FALSE(hider.UnexportField(allowed, 4));
  EXPECT_EQ(hider.CachedTypes(), 2u);
  // With the built-in (empty) table every type is hidden.
  EXPECT_TRUE(DefaultFieldHider().UnexportField(allowed, 0));
}

}  // namespace
}  // namespace base::protogoreflect
