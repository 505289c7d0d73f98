// Windows' classifier of system-level connection errors answers no, so a refused or reset
// connection alone is final there.
#include "cloud/auth/internal/retry/retry.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "base/format.h"

namespace cloud::auth::internal::retry {
namespace {

TEST(AuthRetryShouldRetry, RefusedAndResetConnections) {
  EXPECT_FALSE(ShouldRetry(0, base::Errorf("dial: %w", base::MakeSystemError(ECONNREFUSED))));
  EXPECT_FALSE(ShouldRetry(0, base::MakeSystemError(ECONNRESET)));
}

}  // namespace
}  // namespace cloud::auth::internal::retry
