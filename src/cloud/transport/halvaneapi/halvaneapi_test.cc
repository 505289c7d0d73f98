/*
 * Checks the exact bytes of request bodies, plain and wrapped, and that a RawMessage takes new
 * content whole.
 */
#include "cloud/transport/halvaneapi/halvaneapi.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace cloud::transport::halvaneapi {
namespace {

TEST(JSONBuffer, PlainAndWrappedBodies) {
  const nlohmann::json value = {{"name", "a<b>&c"}, {"bucket", "b"}, {"size", 3}};
  auto plain = kWithoutDataWrapper.JSONBuffer(value);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(*plain, "{\"bucket\":\"b\",\"name\":\"a\\u003cb\\u003e\\u0026c\",\"size\":3}\n");
  auto wrapped = kWithDataWrapper.JSONBuffer(value);
  ASSERT_TRUE(wrapped.has_value());
  // The plain body's line break stays inside the wrapper, before the closing brace.
  EXPECT_EQ(*wrapped, "{\"data\": " + *plain + "}");
  // Each encodes the same value.
  EXPECT_EQ(nlohmann::json::parse(*wrapped)["data"], value);
  // Invalid UTF-8 is replaced, not refused.
  EXPECT_EQ(*kWithoutDataWrapper.JSONBuffer(nlohmann::json("a\xff")), "\"a\xEF\xBF\xBD\"\n");
}

TEST(RawMessage, UnmarshalReplacesTheContent) {
  // The old content is longer than the new, so any leftover tail would show.
  RawMessage m{"{\"old\":true,\"longer\":1}"};
  EXPECT_FALSE(m.UnmarshalJSON("[1]"));
  EXPECT_EQ(m.MarshalJSON(), "[1]");
}

}  // namespace
}  // namespace cloud::transport::halvaneapi
