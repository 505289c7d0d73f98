/*
 * Checks GetStreamType against a table of descriptor triples. Generated message classes return the
 * same descriptor pointer on each call, which is what makes comparison by identity work here.
 */
#include "rpc/legacyutil/legacyutil.h"

#include <gtest/gtest.h>

#include "rpc/legacyutil/testdata/stream_types.pb.h"

namespace rpc::legacyutil {
namespace {

// `none` and `full` differ in whether they declare fields, which separates result 2 from 5;
// `other` supplies an identity that matches neither.
TEST(GetStreamType, Table) {
  const auto* none = testing::NoFields::descriptor();
  const auto* full = testing::WithFields::descriptor();
  const auto* other = testing::Other::descriptor();
  struct Case {
    const google::protobuf::Descriptor *stream, *result, *mixed;
    StreamType want;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, 5},
      {other, full, nullptr, 5},
      {other, nullptr, full, 0},
      {nullptr, nullptr, full, 0},
      // With a stream type.
      {full, full, other, 3},
      {other, none, other, 2},
      {other, full, other, 5},
      {other, full, none, 4},
      // Without a stream type.
      {nullptr, full, full, 3},
      {nullptr, none, other, 2},
      {nullptr, full, other, 5},
  };
  for (const Case& c : cases) {
    // A failure prints the three type names in the order stream, result, mixed, with "-" for null.
    EXPECT_EQ(GetStreamType(c.stream, c.result, c.mixed), c.want)
        << (c.stream ? c.stream->name() : "-") << " " << (c.result ? c.result->name() : "-") << " "
        << (c.mixed ? c.mixed->name() : "-");
  }
}

}  // namespace
}  // namespace rpc::legacyutil
