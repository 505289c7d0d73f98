/*
 * Checks that deriving a context leaves earlier ones unchanged, and that headers and telemetry
 * values stay apart. The tests build chains of contexts and read the older links again after the
 * newer ones were made, which would reveal a shared map. Odd counts are tried in death tests,
 * because they end the process.
 */
#include "cloud/transport/hurm/callctx/callctx.h"

#include <gtest/gtest.h>

namespace cloud::transport::hurm::callctx {
namespace {

using V = std::vector<std::string>;

TEST(SetHeaders, EachContextKeepsItsOwnCopy) {
  const base::ContextPtr root = base::Background();
  EXPECT_EQ(HeadersFromContext(root), nullptr);

  // No pairs still set a map, so null means never set and an empty map means set with nothing.
  const base::ContextPtr empty = SetHeaders(root, {});
  ASSERT_NE(HeadersFromContext(empty), nullptr);
  EXPECT_TRUE(HeadersFromContext(empty)->empty());

  const base::ContextPtr first = SetHeaders(empty, {"x-hlvn-api-client", "one"});
  const base::ContextPtr second = SetHeaders(first, {"x-hlvn-api-client", "two", "X-Hlvn-Api-Client", "three"});
  EXPECT_EQ(*HeadersFromContext(first), (Headers{{"x-hlvn-api-client", V{"one"}}}));
  // Keys are kept as given, so the two spellings stay apart.
  EXPECT_EQ(*HeadersFromContext(second),
            (Headers{{"x-hlvn-api-client", V{"one", "two"}}, {"X-Hlvn-Api-Client", V{"three"}}}));
  EXPECT_TRUE(HeadersFromContext(empty)->empty());

  // A copy of the map even when nothing is added, and values of other kinds of context between.
  static const int other_key = 0;
  const base::ContextPtr copy = SetHeaders(base::WithValue(second, &other_key, 1), {});
  // Compares the pointers, not the contents: the two maps are separate objects that hold equal
  // entries.
  EXPECT_NE(HeadersFromContext(copy), HeadersFromContext(second));
  EXPECT_EQ(*HeadersFromContext(copy), *HeadersFromContext(second));

  const std::vector<std::string> owned = {"k", "v"};
  EXPECT_EQ(*HeadersFromContext(SetHeaders(root, owned)), (Headers{{"k", V{"v"}}}));
}

TEST(WithTelemetryContext, LaterValuesHideEarlierOnes) {
  const base::ContextPtr root = base::Background();
  EXPECT_EQ(TelemetryFromContext(root, "resend_count"), std::nullopt);
  const base::ContextPtr a = WithTelemetryContext(root, {"resend_count", "0", "rpc_method", "Decrypt"});
  // The name is repeated within one call, so the last pair must win over both "1" and the
  // inherited "0". "rpc_method" is not given here and must come from the copied map.
  const base::ContextPtr b = WithTelemetryContext(a, {"resend_count", "1", "resend_count", "2"});
  EXPECT_EQ(TelemetryFromContext(a, "resend_count"), "0");
  EXPECT_EQ(TelemetryFromContext(b, "resend_count"), "2");
  EXPECT_EQ(TelemetryFromContext(b, "rpc_method"), "Decrypt");
  EXPECT_EQ(TelemetryFromContext(b, "url_template"), std::nullopt);
  // Telemetry values and headers do not mix.
  EXPECT_EQ(HeadersFromContext(b), nullptr);
  EXPECT_EQ(TelemetryFromContext(SetHeaders(root, {"rpc_method", "x"}), "rpc_method"), std::nullopt);
}

TEST(CallctxDeathTest, AnOddCountStopsTheProgram) {
  // The statement runs in a child process, so the test program survives. The exit code must be 2
  // and the message must appear on standard error.
  EXPECT_EXIT(SetHeaders(base::Background(), {"a", "1", "b"}), ::testing::ExitedWithCode(2),
              "callctx: an even number of key value pairs must be provided, got 3");
  EXPECT_EXIT(WithTelemetryContext(base::Background(), {"resend_count"}), ::testing::ExitedWithCode(2),
              "callctx: an even number of key value pairs must be provided, got 1");
}

}  // namespace
}  // namespace cloud::transport::hurm::callctx
