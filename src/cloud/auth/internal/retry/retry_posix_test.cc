// A refused or reset connection is a system-level connection error on POSIX systems, and so
// worth another try.
#include "cloud/auth/internal/retry/retry.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "base/format.h"

namespace cloud::auth::internal::retry {
namespace {

TEST(AuthRetryShouldRetry, RefusedAndResetConnections) {
  EXPECT_TRUE(ShouldRetry(0, base::Errorf("dial: %w", base::MakeSystemError(ECONNREFUSED))));
  EXPECT_TRUE(ShouldRetry(0, base::MakeSystemError(ECONNRESET)));
}

}  // namespace
}  // namespace cloud::auth::internal::retry
