/*
 * Tests the conversions between errors and statuses, and the matching of errors against canonical
 * codes. The inputs are generic statuses, statuses of a test space whose codes map onto canonical
 * ones, and plain errors from the base library. Many cases come in pairs, bare and wrapped with
 * %w, because a status is found through wrapping while a plain sentinel is not.
 */
#include "base/status/errors.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "base/context.h"
#include "base/format.h"
#include "base/io.h"
#include "base/status/testdata/test_extension.pb.h"
#include "base/status/testdata/test_space.h"

namespace base::status {
namespace {

using test_space::TestSpaceRef;

// An error detail that offers a fixed status.
class FixedStatuser final : public Statuser {
 public:
  explicit FixedStatuser(Status s) : status_(std::move(s)) {}
  Status GetStatus() const override { return status_; }

 private:
  Status status_;
};

// Builds an error whose own detail offers `s`, over an optional cause. This lets a success status
// sit above a failing one in the same chain.
base::Error Offering(Status s, base::Error cause = {}) {
  return base::Error::WithDetail("offers", std::make_shared<FixedStatuser>(std::move(s)), cause);
}

TEST(FromError, Cases) {
  // The empty error counts as found, with a null status: it means success, unlike the plain error
  // below, which is not found.
  auto [null_status, null_ok] = FromError(base::Error());
  EXPECT_TRUE(null_status.is_null());
  EXPECT_TRUE(null_ok);

  // A success status offered by the error itself: nothing, and the chain is not searched.
  auto [zero, zero_ok] = FromError(Offering(Newf(0, "fine"), Newf(5, "inner").Err()));
  EXPECT_TRUE(zero.is_null());
  EXPECT_FALSE(zero_ok);

  auto [plain, plain_ok] = FromError(base::Error("plain"));
  EXPECT_TRUE(plain.is_null());
  EXPECT_FALSE(plain_ok);

  // A wrapped status: its space, code and override, the outer text, a copy of the extensions.
  Status inner(TestSpaceRef(), 1, "gone");
  // The space maps its code 1 to NOT_FOUND, so the DATA_LOSS expected below can only come from
  // this override having been carried over.
  inner.SetCanonicalCode(kDataLoss);
  base::status::testing::Payload payload;
  payload.set_note("n");
  // The result tests true on failure, so false here means that the extension was stored.
  ASSERT_FALSE(inner.SetExtension(base::status::testing::Payload::descriptor()->extension(0), payload));
  base::Error wrapped = Errorf("reading index: %w", inner.Err());
  auto [found, found_ok] = FromError(wrapped);
  ASSERT_TRUE(found_ok);
  // The outer text replaces the message, so the result has to be a new record; the status inside
  // the error keeps its own.
  EXPECT_FALSE(found.SameRecord(inner));
  EXPECT_EQ(found.space(), TestSpaceRef());
  EXPECT_EQ(found.code(), 1);
  EXPECT_EQ(found.CanonicalCode(), kDataLoss);
  // The message is the outer error's whole text, which includes the inner status's error form with
  // its space and code, and not just "gone".
  EXPECT_EQ(found.message(), "reading index: TEST::ONE: gone");
  ASSERT_NE(found.message_set(), nullptr);
  EXPECT_NE(found.message_set(), inner.message_set());

  // A wrapped success status stops the search.
  auto [wrapped_zero, wrapped_zero_ok] =
      FromError(Errorf("outer: %w", Offering(Newf(0, ""), Newf(5, "deeper").Err())));
  EXPECT_TRUE(wrapped_zero.is_null());
  EXPECT_FALSE(wrapped_zero_ok);
}

TEST(FromError, CanonicalCodeErrorWrapped) {
  base::Error err = Errorf("bad header: %w", ErrInvalidArgument());
  // Both ways of recognising the wrapped sentinel are covered: base::Is on the chain here, and the
  // status that FromError builds from it below.
  EXPECT_TRUE(base::Is(err, ErrInvalidArgument()));
  auto [s, ok] = FromError(err);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(s.IsGeneric());
  EXPECT_EQ(s.code(), kInvalidArgument);
  EXPECT_EQ(s.message(), "bad header: invalid argument");

  // Without a wrapper the detail's own status is returned, so the message is the table's text
  // alone.
  auto [direct, direct_ok] = FromError(ErrInternal());
  ASSERT_TRUE(direct_ok);
  EXPECT_EQ(direct.String(), "generic::internal: internal");
}

TEST(CanonicalError, Texts) {
  struct Case {
    Code code;
    std::string text;
    bool timeout, temporary;
  };
  // Codes 0, 17 and 20 show the fallback text: 0 and 20 are in the enum but have no text in the
  // table, and 17 is outside the enum. Only 4 is a timeout and only 14 is temporary.
  const Case cases[] = {
      {0, "code 0", false, false},      {1, "canceled", false, false},
      {4, "deadline exceeded", true, false}, {14, "unavailable", false, true},
      {16, "unauthenticated", false, false}, {17, "code 17", false, false},
      {20, "code 20", false, false},
  };
  for (const Case& c : cases) {
    base::Error err = CanonicalCodeError(c.code);
    EXPECT_EQ(err.message(), c.text);
    const auto* detail = dynamic_cast<const CanonicalError*>(err.detail());
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->Timeout(), c.timeout) << c.code;
    EXPECT_EQ(detail->Temporary(), c.temporary) << c.code;
    // This holds for code 0 as well: the status made from it keeps the text "code 0".
    EXPECT_EQ(detail->GetStatus().code(), c.code);
    EXPECT_EQ(detail->GetStatus().message(), c.text);
  }
  // Two calls with the same enum code give equal errors, since both take the same entry of the
  // table.
  EXPECT_TRUE(CanonicalCodeError(3) == ErrInvalidArgument());
  EXPECT_FALSE(CanonicalCodeError(3) == ErrFailedPrecondition());
}

TEST(ErrorIs, CanonicalTargets) {
  // Code 1 of the test space maps to NOT_FOUND. The comparison uses that mapped code, not the
  // number, which would be CANCELLED in the canonical enum.
  base::Error rpc_like = Errorf("call: %w", Status(TestSpaceRef(), 1, "gone").Err());
  EXPECT_TRUE(ErrorIs(rpc_like, CanonicalCodeError(kNotFound)));
  EXPECT_FALSE(ErrorIs(rpc_like, CanonicalCodeError(kInternal)));
  // A target that is not a canonical-code error gives false, even though its text is the one
  // NOT_FOUND has.
  EXPECT_FALSE(ErrorIs(rpc_like, base::Error("not found")));
  EXPECT_FALSE(ErrorIs(base::Error("plain"), ErrInternal()));
  EXPECT_TRUE(ErrorIs(Errorf("x: %w", ErrFailedPrecondition()), ErrFailedPrecondition()));

  const base::Error busy = Status(TestSpaceRef(), 2, "").Err();
  // Asks the detail directly, so its matching is checked without base::Is and its walk along the
  // chain.
  const auto* detail = dynamic_cast<const StatusError*>(busy.detail());
  ASSERT_NE(detail, nullptr);
  EXPECT_TRUE(detail->Is(CanonicalCodeError(kUnavailable)));
  EXPECT_FALSE(detail->Is(CanonicalCodeError(kNotFound)));
  EXPECT_TRUE(detail->Temporary());
  EXPECT_FALSE(detail->Timeout());
  // The two statuses are built separately, so Equal has to compare their contents.
  EXPECT_TRUE(detail->Equal(StatusError(Status(TestSpaceRef(), 2, ""))));
}

// The standard "is" test asks a status error for its own matching, wrapped or not.
TEST(ErrorIs, BaseIsRecognisesCanonicalSentinels) {
  // Here the target is a canonical-code error and the subject a status error; StatusError::Is
  // bridges the two by comparing canonical codes.
  EXPECT_TRUE(base::Is(Error(3, "bad input"), ErrInvalidArgument()));
  EXPECT_TRUE(base::Is(Errorf("parsing: %w", Error(3, "bad input")), ErrInvalidArgument()));
  EXPECT_FALSE(base::Is(Error(3, "bad input"), ErrInternal()));
  // A space's own code is mapped: code 2 of the test space is UNAVAILABLE.
  EXPECT_TRUE(base::Is(Errorf("call: %w", Status(TestSpaceRef(), 2, "busy").Err()), CanonicalCodeError(kUnavailable)));
  // A plain error with the same text is no canonical error.
  EXPECT_FALSE(base::Is(Error(3, "bad input"), base::Error("invalid argument")));
  // The text of a wrapping layer only, without %w, hides the status.
  EXPECT_FALSE(base::Is(Errorf("parsing: %v", Error(3, "bad input")), ErrInvalidArgument()));
}

TEST(StatusErrorForm, TimeoutAndTemporaryWithoutNetSpace) {
  // The test space is not a NetSpace: the canonical code decides.
  EXPECT_TRUE(Status(TestSpaceRef(), 2, "").Temporary());
  // Code 1 maps to NOT_FOUND, which is not worth a retry in this sense, whereas code 2 above maps
  // to UNAVAILABLE.
  EXPECT_FALSE(Status(TestSpaceRef(), 1, "").Temporary());
  Status deadline(TestSpaceRef(), 7, "");
  // Timeout follows the override: the status keeps its own code 7 but is judged as
  // DEADLINE_EXCEEDED.
  deadline.SetCanonicalCode(kDeadlineExceeded);
  EXPECT_TRUE(deadline.Timeout());
  // The generic space asks the code.
  EXPECT_TRUE(Newf(4, "").Timeout());
  EXPECT_TRUE(Newf(14, "").Temporary());
  EXPECT_FALSE(Newf(13, "").Temporary());
  // The error forms answer the one-link queries of base/error.h.
  EXPECT_TRUE(base::IsTemporary(Newf(14, "").Err()));
  EXPECT_TRUE(base::IsTimeout(deadline.Err()));
  // The two queries are independent: DEADLINE_EXCEEDED is a timeout but not temporary, and
  // UNAVAILABLE is the temporary one.
  EXPECT_FALSE(base::IsTemporary(deadline.Err()));
  EXPECT_TRUE(base::IsTimeout(CanonicalCodeError(kDeadlineExceeded)));
  EXPECT_TRUE(base::IsTemporary(CanonicalCodeError(kUnavailable)));
  EXPECT_FALSE(base::IsTemporary(CanonicalCodeError(kInternal)));
}

// Number errors lose their text, while the other errors keep theirs in full. One path layer is
// looked through, so ENOENT under "open /x" gives 5, but the same path error inside "load: %w"
// gives 2. A status is found under a wrapper, so "call: TEST::ONE: gone" still gives 5.
TEST(Canonical, OfErrors) {
  struct Case {
    const char* name;
    base::Error err;
    Code code;
    std::string message;
  };
  // Used bare and wrapped below: the bare value gives 11, the wrapped one 2, because a plain error
  // is classified by itself and not by its causes.
  base::Error eof = kErrEOF;
  const Case cases[] = {
      {"num range", MakeNumError("ParseInt", "999999999999999999999", kErrRange), 11, ""},
      {"num syntax", MakeNumError("Atoi", "x", kErrSyntax), 3, ""},
      {"num base", MakeNumError("ParseInt", "1", base::Error("invalid base 99")), 3, ""},
      {"num bit size", MakeNumError("ParseInt", "1", base::Error("invalid bit size 3")), 3, ""},
      {"num other", MakeNumError("ParseInt", "1", base::Error("odd")), 2, ""},
      {"eof", eof, 11, "EOF"},
      {"wrapped eof", Errorf("reading: %w", eof), 2, "reading: EOF"},
      {"closed pipe", kErrClosedPipe, 9, "io: read/write on closed pipe"},
      {"no progress", kErrNoProgress, 9, "multiple Read calls return no data or error"},
      {"short buffer", kErrShortBuffer, 9, "short buffer"},
      {"short write", kErrShortWrite, 9, "short write"},
      {"unexpected eof", kErrUnexpectedEOF, 9, "unexpected EOF"},
      {"os invalid", kErrInvalid, 3, "invalid argument"},
      {"canceled", kErrCanceled, 1, "context canceled"},
      {"deadline", kErrDeadlineExceeded, 4, "context deadline exceeded"},
      {"path without cause", MakePathError("open", "/x", {}), 2, "open /x"},
      {"exists", MakePathError("mkdir", "/x", MakeSystemError(EEXIST)), 6, "mkdir /x: File exists"},
      {"not empty", MakePathError("rmdir", "/x", MakeSystemError(ENOTEMPTY)), 6,
       "rmdir /x: Directory not empty"},
      {"exist sentinel", MakePathError("create", "/x", kErrExist), 6, "create /x: file already exists"},
      {"not exist", MakePathError("open", "/x", MakeSystemError(ENOENT)), 5,
       "open /x: No such file or directory"},
      {"bare errno", MakeSystemError(ENOENT), 5, "No such file or directory"},
      {"not exist sentinel", kErrNotExist, 5, "file does not exist"},
      {"permission", MakePathError("open", "/x", MakeSystemError(EACCES)), 7,
       "open /x: Permission denied"},
      {"eperm", MakeSystemError(EPERM), 7, "Operation not permitted"},
      {"two layers", Errorf("load: %w", MakePathError("open", "/x", MakeSystemError(ENOENT))), 2,
       "load: open /x: No such file or directory"},
      {"other errno", MakeSystemError(EIO), 2, "Input/output error"},
      {"plain", base::Error("boom"), 2, "boom"},
      {"generic status", Newf(5, "m").Err(), 5, "m"},
      {"other space", Status(TestSpaceRef(), 2, "busy").Err(), 14, "busy"},
      {"wrapped other space", Errorf("call: %w", Status(TestSpaceRef(), 1, "gone").Err()), 5,
       "call: TEST::ONE: gone"},
      {"canonical sentinel", Errorf("x: %w", ErrInternal()), 13, "x: internal"},
  };
  for (const Case& c : cases) {
    Status s = Canonical(c.err);
    ASSERT_FALSE(s.is_null()) << c.name;
    // The result is generic whatever space the error came from: code 2 of the test space arrives
    // as 14 in the generic space.
    EXPECT_TRUE(s.IsGeneric()) << c.name;
    EXPECT_EQ(s.code(), c.code) << c.name;
    EXPECT_EQ(s.message(), c.message) << c.name;
  }
  // The empty error must stay null; classifying it like a plain error would turn success into
  // UNKNOWN.
  EXPECT_TRUE(Canonical(base::Error()).is_null());
  Status generic = Newf(5, "m");
  // A status that is already generic comes back as the same record, so the trip through an error
  // and back makes no copy.
  EXPECT_TRUE(Canonical(generic.Err()).SameRecord(generic));
}

}  // namespace
}  // namespace base::status
