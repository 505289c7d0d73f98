/*
 * Runs one table of notices through the back-off function and compares each result with the wanted
 * wait, or with none.
 */
#include "rpc/conn/notice_backoff.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>

#include "rpc/proto/rpc.pb.h"

namespace rpc {
namespace {

using namespace std::chrono_literals;

TEST(ConnectionFailureBackoffTest, ClampedBeforeConversionNeverZeroNegativeIsNone) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // One notice and its wanted wait; nanos is ignored when seconds is none, since neither field is
  // then set.
  struct Case {
    std::optional<std::int64_t> seconds;  // none: no backoff field
    std::int32_t nanos;
    std::optional<base::Duration> want;
  } cases[] = {
      {std::nullopt, 0, std::nullopt},
      {-3, 0, std::nullopt},
      {0, -500'000'000, std::nullopt},
      {std::numeric_limits<std::int64_t>::min(), 0, std::nullopt},
      {0, 0, 100ms},
      {0, 50'000'000, 100ms},
      {0, 500'000'000, 500ms},
      {0, 2'000'000'000, 999'999'999ns},  // out of range nanos stay under a second
      {5, 0, 5s},
      {5, 900'000'000, 5s},
      {300, 0, 300s},
      {24 * 3600, 0, 300s},
      {(std::int64_t{1} << 55) + 5, 0, 300s},  // wraps to 5 s when multiplied into nanoseconds
      {kMax, 999'999'999, 300s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.seconds ? std::to_string(*c.seconds) : "none") << "s " << c.nanos << "ns");
    ConnectionFailureStatus notice;
    if (c.seconds) {
      // mutable_backoff() creates the submessage even when the value set is 0, so the {0, 0} row
      // has a back-off and wants 100 ms, while the row without seconds leaves has_backoff() false.
      notice.mutable_backoff()->set_seconds(*c.seconds);
      notice.mutable_backoff()->set_nanos(c.nanos);
    }
    EXPECT_EQ(connectionFailureBackoff(notice), c.want);
  }
}

}  // namespace
}  // namespace rpc
