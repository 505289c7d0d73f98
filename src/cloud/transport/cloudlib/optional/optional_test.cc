/*
 * Checks that ToBool and ToString return a held value of their own type, zero values included, and
 * otherwise fail with a message naming the type wanted and the type held.
 */
#include "cloud/transport/cloudlib/optional/optional.h"

#include <gtest/gtest.h>

namespace cloud::transport::cloudlib::optional {
namespace {

TEST(Optional, ReadersGiveTheHeldValueOrSayWhatWasHeld) {
  EXPECT_EQ(ToBool(true).value(), true);
  EXPECT_EQ(ToBool(false).value(), false);
  EXPECT_EQ(ToString("text").value(), "text");
  EXPECT_EQ(ToString(std::string()).value(), "");

  // as_bool picks the reader for a row. A plain int literal is reported as int64 and an unsigned
  // one as uint64.
  const struct {
    Value v;
    bool as_bool;
    const char* want;
  } wrong[] = {
      {"yes", true, "optional.Bool value should be bool, got string"},
      {1, true, "optional.Bool value should be bool, got int64"},
      {Value(), true, "optional.Bool value should be bool, got <nil>"},
      {true, false, "optional.String value should be string, got bool"},
      {2.5, false, "optional.String value should be string, got float64"},
      {7u, false, "optional.String value should be string, got uint64"},
  };
  for (const auto& c : wrong) {
    base::Error err = c.as_bool ? ToBool(c.v).error() : ToString(c.v).error();
    EXPECT_EQ(err.message(), c.want);
  }
  // Emptiness means holding nothing, so a held false still counts as a value.
  EXPECT_FALSE(Value().has_value());
  EXPECT_TRUE(Value(false).has_value());
}

}  // namespace
}  // namespace cloud::transport::cloudlib::optional
