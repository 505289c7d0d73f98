// The text form of rpc_log_full_messages.
#include "rpc/binarylog/binarylog_type.h"

#include <gtest/gtest.h>

namespace rpc {
namespace {

// "client" is 0x01|0x02|0x10|0x20 = 0x33, and server_response adds 0x08, giving 0x3B. "server" is
// 0x04|0x08|0x40|0x80 = 0xCC. The repeated item shows that duplicates add nothing.
TEST(BinaryLogTypeTest, ParsesListsAndGroupWords) {
  const struct {
    const char* text;
    std::uint32_t want;
  } cases[] = {
      {"", 0},
      {"client,server_response", 0x3B},
      {"all", 0xFF},
      {"server", 0xCC},
      {"client_stream_request,client_stream_request", 0x10},
  };
  for (const auto& c : cases) {
    auto got = ParseBinaryLogType(c.text);
    ASSERT_TRUE(got) << c.text << ": " << base::ToString(got.error());
    EXPECT_EQ(*got, c.want) << c.text;
  }
  EXPECT_EQ(BinaryLogTypeString(0x3B),
            "client_request,client_response,server_response,client_stream_request,client_stream_response");
  EXPECT_EQ(BinaryLogTypeString(0), "");
}

TEST(BinaryLogTypeTest, AnUnknownItemIsRefusedQuotedAndTheOldSetStays) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"client, server", "unknown rpc_log_full_messages value: \" server\""},
      {"Client", "unknown rpc_log_full_messages value: \"Client\""},
      {"all,", "unknown rpc_log_full_messages value: \"\""},
      {"bogus", "unknown rpc_log_full_messages value: \"bogus\""},
  };
  binaryLogType value;
  // Starts from a non-empty set, so a refused text that cleared or changed it would show. In
  // "client, server" the first item is valid, yet its bits must not be stored either.
  ASSERT_FALSE(value.Set("server_request"));
  for (const auto& c : cases) {
    EXPECT_EQ(base::ToString(value.Set(c.text)), c.error) << c.text;
    EXPECT_EQ(value.Load(), kLogServerRequest) << c.text;
  }
}

}  // namespace
}  // namespace rpc
