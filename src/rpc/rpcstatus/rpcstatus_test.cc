/*
 * Pins down how the RPC status space behaves: the text, canonical code and error class of each
 * code, what happens to errors from other spaces, and how a status is defaulted, unpacked and sent
 * through a proto. Most tests build a status in one space, turn it into an error with Err(),
 * sometimes wrap it with %w, and ask the classifiers about the result. The fixture initialises the
 * base status library and then this package before every test, so both steps have to bear being
 * repeated in one process.
 */
#include "rpc/rpcstatus/rpcstatus.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "base/status/errors.h"
#include "base/status/init.h"
#include "base/status/proto/status.pb.h"

namespace rpc::rpcstatus {
namespace {

using base::status::Status;

class RPCStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base::status::Init();
    // Unqualified, so this is rpcstatus::Init and not the base library's function called just
    // before it.
    Init();
  }
  // With the default empty message String() ends after the code text and prints no colon, so
  // RPC(99) reads "RPC::99".
  static Status RPC(Code code, std::string message = "") {
    return Status(RPCSpace(), code, std::move(message));
  }
};

// One row for each code from 0 to 29; a new code needs a row here. Localized and persistent are
// independent: codes 9, 13 and 15 are both. Temporary has no column because for RPC codes it is
// expected to be the exact opposite of persistent.
TEST_F(RPCStatusTest, CodeTable) {
  struct Row {
    Code code;
    const char* name;
    // The code in the generic space as a bare number, for instance 14 for unavailable and 4 for
    // deadline exceeded.
    base::status::Code canonical;
    bool localized, persistent;
  };
  const Row rows[] = {
      {0, "OK", 2, false, false},
      {1, "ERROR", 2, false, true},
      {2, "CLIENT_ERROR", 13, false, true},
      {3, "SERVER_ERROR", 13, true, false},
      {4, "DEADLINE_EXCEEDED", 4, false, true},
      {5, "UNREACHABLE", 14, true, false},
      {6, "CANCELLED", 1, false, true},
      {7, "STREAM_BROKEN", 14, true, false},
      {8, "SERVER_ERROR (RateACLLimited)", 8, true, false},
      {9, "SERVER_ERROR (RateACLRejected)", 8, true, true},
      {10, "SERVER_ERROR (EarlyRejectedError)", 8, true, false},
      {11, "CLIENT_ERROR (duplicate request)", 3, false, true},
      {12, "CLIENT_ERROR (incomplete request)", 3, false, true},
      {13, "CLIENT_ERROR (no such method)", 12, true, true},
      {14, "SERVER_DEADLINE_EXCEEDED", 4, false, true},
      {15, "CLIENT_ERROR (insufficient security)", 7, true, true},
      {16, "CREDS_POLICY_REJECTED_ERROR", 7, false, true},
      {17, "FLOW_CONTROL_DENY_RETRYABLE", 14, true, false},
      {18, "FLOW_CONTROL_DENY_NONRETRYABLE", 9, false, true},
      {19, "CLIENT_ERROR (dependency blocked)", 7, false, true},
      {20, "SERVER ERROR (LabelACLRejected)", 7, false, true},
      {21, "CLIENT ERROR (dremko delegation token is invalid)", 7, false, true},
      {22, "CLIENT ERROR (payload size > INT_MAX)", 3, false, true},
      {23, "SERVER ERROR (payload size > INT_MAX)", 3, false, true},
      {24, "CLIENT ERROR (payload size > requested max limit)", 9, false, true},
      {25, "PER_RPC_AUTH_CLIENT_ERROR", 9, false, true},
      {26, "PER_RPC_AUTH_SERVER_ERROR", 9, false, true},
      {27, "RPC_RESTRICTIONS_VIOLATION", 7, false, true},
      {28, "RPC_ATTEMPTS_EXHAUSTED_FOR_RETRIES", 13, false, true},
      {29, "CLIENT_ERROR (AdmitResponseRejection)", 8, false, true},
  };
  for (const Row& r : rows) {
    Status s = RPC(r.code, "m");
    EXPECT_EQ(CodeString(r.code), r.name);
    EXPECT_EQ(RPCSpace()->CodeText(r.code), r.name);
    EXPECT_EQ(s.CanonicalCode(), r.canonical) << r.code;
    // Row 0 leaves the loop here, so its two flags are never compared. Its text also differs from
    // the others: "OK: m" has no "RPC::" prefix.
    if (r.code == 0) {
      EXPECT_EQ(s.String(), "OK: m");
      continue;  // a success status: no error to test
    }
    EXPECT_EQ(s.String(), base::Sprintf("RPC::%s: m", r.name));
    // The status is wrapped, so the classifiers must search the error chain rather than look at
    // the outermost error alone.
    base::Error err = base::Errorf("calling: %w", s.Err());
    EXPECT_EQ(IsLocalizedError(err), r.localized) << r.code;
    EXPECT_EQ(IsPersistentError(err), r.persistent) << r.code;
    EXPECT_EQ(IsTemporaryError(err), !r.persistent) << r.code;
    EXPECT_EQ(s.Temporary(), !r.persistent) << r.code;
    // Only code 4 is a timeout. Code 14, SERVER_DEADLINE_EXCEEDED, shares canonical code 4 with it
    // and still must answer false.
    EXPECT_EQ(s.Timeout(), r.code == 4) << r.code;
    EXPECT_TRUE(IsCode(err, r.code));
    // Rules out an IsCode that accepts any RPC status. For the last row this asks about 30, which
    // is outside the table.
    EXPECT_FALSE(IsCode(err, r.code + 1));
  }
}

// A code without a row falls back to canonical code 2 and counts as temporary, neither persistent
// nor localized. Its text depends on the caller: CodeString(30) gives "unknown status 30", while a
// status prints only the number, as in "RPC::99".
TEST_F(RPCStatusTest, CodesOutsideTheTable) {
  EXPECT_EQ(CodeString(30), "unknown status 30");
  EXPECT_EQ(CodeString(-1), "unknown status -1");
  Status beyond = RPC(99);
  EXPECT_EQ(beyond.String(), "RPC::99");
  EXPECT_EQ(beyond.CanonicalCode(), 2);
  EXPECT_EQ(RPC(30).CanonicalCode(), 2);
  EXPECT_TRUE(IsTemporaryError(beyond.Err()));
  EXPECT_FALSE(IsPersistentError(beyond.Err()));
  EXPECT_FALSE(IsLocalizedError(beyond.Err()));
  EXPECT_TRUE(beyond.Temporary());
  // The RPC space answers 2 and "not temporary" for a status of another space.
  Status generic = base::status::Newf(14, "");
  EXPECT_EQ(RPCSpace()->CanonicalCode(generic), 2);
  // Temporary and Timeout are reached through the NetSpace interface. A dynamic_cast to a
  // reference throws std::bad_cast if the space does not implement it, which would fail the test.
  const auto& net = dynamic_cast<const base::status::NetSpace&>(*RPCSpace());
  EXPECT_FALSE(net.Temporary(generic));
  // The number 4 also means deadline in the RPC space, so this shows that the space checks whose
  // status it is before it reads the code.
  EXPECT_FALSE(net.Timeout(base::status::Newf(4, "")));
}

// Legacy values are numbered differently from Code: 2 is DEADLINE_EXCEEDED here but CLIENT_ERROR
// in the table above. The gap at 1 and values beyond either end yield a text that contains the
// number.
TEST_F(RPCStatusTest, LegacyText) {
  const std::pair<Legacy, const char*> cases[] = {
      {0, "OK"}, {1, "unknown legacy status 1"}, {2, "DEADLINE_EXCEEDED"}, {3, "CLIENT_ERROR"},
      {4, "SERVER_ERROR"}, {5, "UNREACHABLE"}, {6, "APP_ERROR"}, {7, "CANCELLED"},
      {8, "STREAM_BROKEN"}, {9, "unknown legacy status 9"}, {-2, "unknown legacy status -2"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(LegacyString(value), text);
}

// Outside the RPC space all three classifiers answer false, so "not temporary" does not imply
// "persistent" there. The generic error with code 4 also must not match IsCode(err, 4), since
// codes are compared within the RPC space only.
TEST_F(RPCStatusTest, OtherSpacesAndPlainErrors) {
  const base::Error errs[] = {
      base::Error("plain"),
      base::status::Newf(4, "generic deadline").Err(),
      Status(AppSpace(), 3, "app").Err(),
  };
  for (const base::Error& err : errs) {
    EXPECT_FALSE(IsLocalizedError(err)) << err.message();
    EXPECT_FALSE(IsPersistentError(err)) << err.message();
    EXPECT_FALSE(IsTemporaryError(err)) << err.message();
    EXPECT_FALSE(IsCode(err, 0)) << err.message();
    EXPECT_FALSE(IsCode(err, 4)) << err.message();
  }
  EXPECT_FALSE(IsTemporaryError(base::Error()));
  EXPECT_FALSE(IsLocalizedError(base::Error()));
  // A null error counts as code 0, whereas the non-null errors above do not match 0.
  EXPECT_TRUE(IsCode(base::Error(), 0));
  EXPECT_FALSE(IsCode(base::Error(), 1));
}

// The sentinels match by canonical code, even through a wrapping error: UNREACHABLE is RPC code 5
// but maps to 14, so it is recognised as kUnavailable.
TEST_F(RPCStatusTest, CanonicalSentinelsRecogniseRPCStatuses) {
  const base::Error unreachable = base::Errorf("dial: %w", RPC(kUnreachable, "no route").Err());
  EXPECT_TRUE(base::Is(unreachable, base::status::CanonicalCodeError(base::status::kUnavailable)));
  EXPECT_FALSE(base::Is(unreachable, base::status::CanonicalCodeError(base::status::kDeadlineExceeded)));
  EXPECT_TRUE(base::Is(RPC(kDeadlineExceeded).Err(), base::status::CanonicalCodeError(base::status::kDeadlineExceeded)));
}

// Default has three outcomes: a null error stays a null status, an RPC status passes through as
// the same record, and anything else becomes an RPC status with the fallback code.
TEST_F(RPCStatusTest, Default) {
  EXPECT_TRUE(Default(base::Error(), kServerError).is_null());

  Status rpc = RPC(kUnreachable, "down");
  EXPECT_TRUE(Default(rpc.Err(), kServerError).SameRecord(rpc));

  Status wrapped = Default(base::status::Newf(5, "x").Err(), kServerError);
  EXPECT_EQ(wrapped.space(), RPCSpace());
  EXPECT_EQ(wrapped.code(), kServerError);
  // The original space and code survive only as text inside the new message.
  EXPECT_EQ(wrapped.message(), "generic::not_found: x");

  Status plain = Default(base::Error("broken"), kClientError);
  EXPECT_EQ(plain.String(), "RPC::CLIENT_ERROR: broken");
}

TEST_F(RPCStatusTest, ApplicationErrors) {
  // For a wrapped error the message is the text of the whole chain, including the "h: " prefix,
  // and not just the "bad" of the inner status.
  auto [code, message, ok] = IsApplicationError(base::Errorf("h: %w", Status(AppSpace(), 42, "bad").Err()));
  EXPECT_TRUE(ok);
  EXPECT_EQ(code, 42);
  EXPECT_EQ(message, "h: APP::42: bad");

  // An error of the zero space reports code 0 although its status was built with 1, so only the
  // third value tells it from a failed lookup.
  auto [zcode, zmessage, zok] = IsApplicationError(Status(ZeroAppSpace(), 1, "zero").Err());
  EXPECT_TRUE(zok);
  EXPECT_EQ(zcode, 0);
  EXPECT_EQ(zmessage, "zero");

  auto [ncode, nmessage, nok] = IsApplicationError(RPC(kError, "x").Err());
  EXPECT_FALSE(nok);
  EXPECT_EQ(ncode, 0);
  EXPECT_EQ(nmessage, "");
  EXPECT_EQ(Status(AppSpace(), 7, "").String(), "APP::7");
  EXPECT_EQ(Status(ZeroAppSpace(), 1, "").CanonicalCode(), 2);
}

// The decoded status must be attached to the registered RPC space itself, because its code text
// and canonical code 14 are obtained through that space.
TEST_F(RPCStatusTest, SpacesAreRegisteredAndTravel) {
  EXPECT_EQ(base::status::FindSpace("RPC"), RPCSpace());
  EXPECT_EQ(base::status::FindSpace("APP"), AppSpace());
  EXPECT_EQ(base::status::FindSpace("ZERO_APP"), ZeroAppSpace());
  Status s = RPC(kStreamBroken, "reset");
  Status back = base::status::FromProto(s.Proto());
  EXPECT_EQ(back.space(), RPCSpace());
  EXPECT_EQ(back.String(), "RPC::STREAM_BROKEN: reset");
  EXPECT_EQ(back.CanonicalCode(), 14);
  EXPECT_EQ(dynamic_cast<const RPCSpaceImpl&>(*RPCSpace()).String(), "RPC-Space");
}

}  // namespace
}  // namespace rpc::rpcstatus
