/*
 * Checks that a status put into an error comes back through FindStatus, StatusCode and the status
 * model's Canonical. The errors carry it directly, behind an Errorf wrapper, or through a
 * StatusCarrier.
 */
#include "base/grpcstatus/grpcstatus.h"

#include <gtest/gtest.h>

#include "base/format.h"

namespace base::grpcstatus {
namespace {

TEST(StatusError, PrintsCodeNameAndKeepsEverythingItWasGiven) {
  const base::Error err = StatusError(5, "no such report", std::string("\x08\x05", 2));
  EXPECT_EQ(err.message(), "rpc error: code = NotFound desc = no such report");
  const GrpcStatus* status = FindStatus(err);
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->code, 5);
  EXPECT_EQ(status->message, "no such report");
  EXPECT_EQ(status->details, std::string("\x08\x05", 2));
}

// The table has 17 names, so 16 is the last valid index and 17 the first that falls back to the
// number.
TEST(CodeName, EndsOfTheTableAndBeyond) {
  EXPECT_EQ(CodeName(0), "OK");
  EXPECT_EQ(CodeName(1), "Canceled");
  EXPECT_EQ(CodeName(16), "Unauthenticated");
  EXPECT_EQ(CodeName(17), "Code(17)");
  EXPECT_EQ(CodeName(-1), "Code(-1)");
}

// Stands for a status it holds, as a decoded API error does.
struct Carrier : StatusCarrier {
  GrpcStatus status;
  const GrpcStatus& GRPCStatus() const override { return status; }
};

TEST(StatusCode, FindsTheStatusAlongTheChain) {
  auto carrier = std::make_shared<Carrier>();
  // 8 here and 14 below differ from the fallback 2, so a lookup that misses the status cannot
  // pass.
  carrier->status.code = 8;
  const base::Error carried = base::Error::WithDetail("quota", carrier);

  EXPECT_EQ(StatusCode(base::Error()), 0);
  EXPECT_EQ(StatusCode(base::Error("plain")), 2);
  EXPECT_EQ(StatusCode(base::Errorf("call: %w", StatusError(14, "down"))), 14);
  EXPECT_EQ(StatusCode(base::Errorf("outer: %w", carried)), 8);
  EXPECT_EQ(FindStatus(base::Error("plain")), nullptr);
}

TEST(StatusCode, TheStatusModelReadsTheSameCode) {
  auto carrier = std::make_shared<Carrier>();
  carrier->status.code = 7;
  carrier->status.message = "denied";
  // The status sits one cause down: its code is taken over, while the message is the wrapper's
  // whole text.
  const base::status::Status wrapped =
      base::status::Canonical(base::Errorf("read: %w", StatusError(5, "gone")));
  EXPECT_EQ(wrapped.code(), 5);
  EXPECT_EQ(wrapped.message(), "read: rpc error: code = NotFound desc = gone");
  // Here the carrier is the error's own detail, so its message "denied" is expected and not the
  // error text "x".
  const base::status::Status carried = base::status::Canonical(base::Error::WithDetail("x", carrier));
  EXPECT_EQ(carried.code(), 7);
  EXPECT_EQ(carried.message(), "denied");
}

}  // namespace
}  // namespace base::grpcstatus
