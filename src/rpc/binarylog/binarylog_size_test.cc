// The call binary log's payload-size hook over method and stream descriptions.
#include "rpc/binarylog/binarylog_size.h"

#include <gtest/gtest.h>

#include "rpc/binarylog/binarylog_type.h"
#include "rpc/core/service_desc.h"

namespace rpc {
namespace {

TEST(BinaryLogSizeTest, TheFullSetTheDescriptionsAndTheDefaultsDecideInThatOrder) {
  MethodDesc plain;
  MethodDesc client_zero;
  client_zero.optional_fields = MethodDesc::kHasClientLogging;
  // With the presence bit set, this 0 is an explicit size, so type 1 must yield 0 and not the 256
  // default.
  client_zero.client_logging = 0;
  MethodDesc server_sized;
  server_sized.optional_fields = MethodDesc::kHasServerLogging;
  server_sized.server_logging = 4096;
  StreamDesc stream;
  stream.optional_fields = StreamDesc::kHasClientLogging;
  stream.client_logging = -5;
  // Rows expecting 256 rely on both size options holding that value. Type 4 has no kind bit, so
  // even "all" leaves it limited.
  const struct {
    const char* name;
    const char* full;
    const MethodDesc* md;
    const StreamDesc* sd;
    int type;
    std::int64_t limit;
    bool limited;
  } cases[] = {
      {"client default", "", &plain, nullptr, 0, 256, true},
      {"client request kept whole", "client_request", &plain, nullptr, 0, 0, false},
      {"other kind in the set", "server_request", &plain, nullptr, 0, 256, true},
      {"method gives 0", "", &client_zero, nullptr, 1, 0, true},
      {"server size of the method", "", &server_sized, nullptr, 3, 4096, true},
      {"server default", "", &plain, nullptr, 2, 256, true},
      {"stream negative size is 0", "", nullptr, &stream, 6, 0, true},
      {"status message never whole", "all", &plain, nullptr, 4, 256, true},
  };
  for (const auto& c : cases) {
    // Set returns an error that tests true on failure, so false means the text was accepted. The
    // set is shared by the process, and each case replaces the one left by the case before.
    ASSERT_FALSE(BinaryLogFullMessages().Set(c.full));
    const PayloadLimit got = logSize(c.md, c.sd, c.type);
    EXPECT_EQ(got.limit, c.limit) << c.name;
    EXPECT_EQ(got.limited, c.limited) << c.name;
  }
  // The last case leaves "all" in the shared set; emptying it keeps later tests in this process
  // unaffected.
  ASSERT_FALSE(BinaryLogFullMessages().Set(""));
}

}  // namespace
}  // namespace rpc
