#include "base/internal/source_location_fallback.h"

#include <gtest/gtest.h>

#include <string_view>

namespace base::internal::fallback {
namespace {

source_location Caller(source_location where = source_location::current()) { return where; }

constexpr unsigned kNamedCallerLine = __LINE__ + 1;
source_location NamedCaller() { return Caller(); }

// A default argument takes the place of the call, as the logging calls rely on; a direct call
// takes its own.
TEST(SourceLocationFallbackTest, ReportsTheCallSite) {
  const source_location where = NamedCaller();
  EXPECT_EQ(where.line(), kNamedCallerLine);
  EXPECT_TRUE(std::string_view(where.file_name()).ends_with("source_location_fallback_test.cc"))
      << where.file_name();
  EXPECT_NE(std::string_view(where.function_name()).find("NamedCaller"), std::string_view::npos)
      << where.function_name();

  const source_location here = source_location::current();
  EXPECT_EQ(here.line(), __LINE__ - 1);
}

TEST(SourceLocationFallbackTest, DefaultIsEmpty) {
  constexpr source_location none;
  EXPECT_EQ(none.line(), 0u);
  EXPECT_EQ(none.column(), 0u);
  EXPECT_STREQ(none.file_name(), "");
  EXPECT_STREQ(none.function_name(), "");
}

}  // namespace
}  // namespace base::internal::fallback
