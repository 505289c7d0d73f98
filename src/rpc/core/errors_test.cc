/*
 * Walks a table of fixed statuses, each reached through an accessor that returns a reference, and
 * compares space name, code and text with the expected row. It then turns each status into an
 * error and back to see that record identity survives the trip. The checks after the loop show
 * that identity, not content, tells two statuses apart.
 */
#include "rpc/core/errors.h"

#include <gtest/gtest.h>

#include "base/status/errors.h"
#include "rpc/rpcstatus/rpcstatus.h"

namespace rpc {
namespace {

using base::status::Status;

TEST(FixedStatusTest, EachValueCarriesItsRPCCodeAndTextAndIsOneRecord) {
  const struct {
    // The row keeps the accessor, not a status, so that the loop can call it twice and check that
    // both calls lead to one record.
    const Status& (*get)();
    rpcstatus::Code code;
    const char* message;
  } cases[] = {
      {ErrClientClosing, rpcstatus::kUnreachable, "RPC Client is closing"},
      {ErrLameDuck, rpcstatus::kUnreachable, "server is in lame-duck mode"},
      {ErrNoConnections, rpcstatus::kUnreachable, "no connections available"},
      {ErrDeadlineExceeded, rpcstatus::kDeadlineExceeded, ""},
      {ErrCancelled, rpcstatus::kCancelled, ""},
      {ErrDialWithoutAuthentication, rpcstatus::kClientError,
       "rpc: dial through the production RPC package, so that the RPC authentication package is linked in"},
      {ErrSecurityWithoutAuthentication, rpcstatus::kError,
       "rpc: dial through the production RPC package, so that the RPC authentication package is linked in"},
      {ErrChecksumMismatch, rpcstatus::kUnreachable, "header/payload checksum mismatch"},
      {ErrMissingAuthMessage, rpcstatus::kUnreachable, "missing expected auth message"},
      {ErrMissingChecksum, rpcstatus::kUnreachable, "packet missing checksum"},
      {ErrUnexpectedAuthMessage, rpcstatus::kUnreachable, "unexpected auth message"},
      {ErrCorruptedHeaderLengths, rpcstatus::kUnreachable, "header lengths corrupted"},
      {ErrAuthMessageTooLong, rpcstatus::kUnreachable, "auth message too long"},
      {ErrMessageTooLong, rpcstatus::kUnreachable, "message too long"},
      {ErrHTTPResponseInsteadOfAuth, rpcstatus::kUnreachable, "received HTTP response instead of auth packet"},
      {ErrConnectionFailureInsteadOfAuth, rpcstatus::kUnreachable,
       "received ConnectionFailureStatus instead of auth packet"},
  };
  for (const auto& c : cases) {
    const Status& s = c.get();
    EXPECT_EQ(s.SpaceName(), "RPC") << c.message;
    EXPECT_EQ(s.code(), c.code) << c.message;
    EXPECT_EQ(s.message(), c.message);
    EXPECT_TRUE(s.SameRecord(c.get())) << c.message;
    // The error form leads back to the same record, which is how callers recognise it.
    const auto [from_error, found] = base::status::FromError(s.Err());
    // The found flag is tested first, so the record is compared only when the error was recognised
    // as a status.
    EXPECT_TRUE(found && from_error.SameRecord(s)) << c.message;
  }
  // Two values with one code and one text are still told apart.
  EXPECT_FALSE(ErrDialWithoutAuthentication().SameRecord(ErrSecurityWithoutAuthentication()));
  // These two share the code kUnreachable, so a caller that looks at the code alone cannot tell
  // them apart.
  EXPECT_FALSE(ErrLameDuck().SameRecord(ErrNoConnections()));
}

}  // namespace
}  // namespace rpc
