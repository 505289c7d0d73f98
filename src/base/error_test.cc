/*
 * Checks that errors match by identity and not by text, through wrapping, sentinels and typed
 * details, and that a Result carries either a value or an error. The chains are mostly built with
 * Errorf, where %w keeps the cause as a link and %v copies only its text, and are then queried
 * from the outer end.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include "base/context.h"
#include "base/format.h"
#include "base/result.h"

namespace base {
namespace {

inline constexpr Sentinel kErrTest{"blockable error: test failed"};

TEST(ErrorTest, EmptyErrorIsSuccess) {
  Error e;
  EXPECT_FALSE(e);
  EXPECT_TRUE(e.ok());
  EXPECT_EQ(ToString(e), "<nil>");
  EXPECT_EQ(Sprintf("%v", e), "<nil>");
}

TEST(ErrorTest, WrapKeepsCauseRecognisable) {
  Error inner("boom");
  Error outer = Errorf("state information rpc failed: %w", inner);
  EXPECT_EQ(outer.message(), "state information rpc failed: boom");
  EXPECT_TRUE(Is(outer, inner));
  // The search runs from a wrapper down to its causes, so the inner error does not count as the
  // outer one.
  EXPECT_FALSE(Is(inner, outer));
  EXPECT_FALSE(Is(outer, Error("boom")));  // same text, other value
  Error plain = Errorf("no wrap: %v", inner);
  EXPECT_FALSE(Is(plain, inner));
}

TEST(ErrorTest, SentinelsAreFoundAlongTheChain) {
  Error e = Errorf("outer: %w", Errorf("middle: %w", Error(kErrTest)));
  EXPECT_TRUE(Is(e, kErrTest));
  // This target is a new Error with its own Rep, so it can match only through the sentinel's
  // address.
  EXPECT_TRUE(Is(e, Error(kErrTest)));
  EXPECT_EQ(e.message(), "outer: middle: blockable error: test failed");
  EXPECT_FALSE(Is(Error("blockable error: test failed"), kErrTest));
  Error direct = Errorf("check: %w", kErrTest);  // a bare sentinel wraps too
  EXPECT_TRUE(Is(direct, kErrTest));
  EXPECT_EQ(direct.message(), "check: blockable error: test failed");
  EXPECT_FALSE(Is(Errorf("check: %v", kErrTest), kErrTest));
}

TEST(ErrorTest, TypedDetails) {
  // Builds three links: the outer text, the path detail and the errno detail. As passes over a
  // link whose detail is absent or of another type, so both details are found from the outer end.
  Error e = Errorf("loading: %w", MakePathError("open", "/x/y", MakeSystemError(ENOENT)));
  EXPECT_EQ(e.message(), "loading: open /x/y: No such file or directory");
  const PathError* path = As<PathError>(e);
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(path->path, "/x/y");
  const SystemError* sys = As<SystemError>(e);
  ASSERT_NE(sys, nullptr);
  EXPECT_EQ(sys->errno_value, ENOENT);
  EXPECT_EQ(As<NumError>(e), nullptr);

  Error n = MakeNumError("ParseInt", "12x", kErrSyntax);
  EXPECT_EQ(n.message(), "strconv.ParseInt: parsing \"12x\": invalid syntax");
  EXPECT_TRUE(Is(n, kErrSyntax));
}

// Stands for kErrTest besides its own cause.
struct AlsoTestDetail : ErrorDetail {
  bool IsSentinel(const Sentinel& target) const override { return &target == &kErrTest; }
};

TEST(ErrorTest, ADetailMayCountAsASentinel) {
  Error cause("last attempt failed");
  // The chain is "outer: both", then "both" with the detail, then the cause. kErrTest is found
  // only through the detail, while the cause is found as the last link.
  Error e = Errorf("outer: %w", Error::WithDetail("both", std::make_shared<AlsoTestDetail>(), cause));
  EXPECT_TRUE(Is(e, kErrTest));
  EXPECT_TRUE(Is(e, cause));
  EXPECT_FALSE(Is(e, kErrCanceled));
  // The detail belongs to the link above, so the cause taken alone does not count as kErrTest.
  EXPECT_FALSE(Is(cause, kErrTest));
}

// Has both bases, so the dynamic_cast from ErrorDetail to TemporaryDetail succeeds.
struct FlakyDetail : ErrorDetail, TemporaryDetail {
  bool Timeout() const override { return false; }
  bool Temporary() const override { return true; }
};

TEST(ErrorTest, TemporaryAndTimeoutAskOneLinkOnly) {
  const Error flaky = Error::WithDetail("flaky", std::make_shared<FlakyDetail>());
  // Converted implicitly from the sentinel, so the first link itself carries the sentinel's
  // address.
  const Error deadline = kErrDeadlineExceeded;
  struct Case {
    const char* name;
    Error err;
    bool timeout, temporary;
  } cases[] = {
      {"empty", Error(), false, false},
      {"plain", Error("boom"), false, false},
      {"deadline sentinel", deadline, true, true},
      {"cancelled", kErrCanceled, false, false},
      {"detail says temporary", flaky, false, true},
      // The caller walks the causes itself: a wrapping link says nothing of its own.
      {"wrapped deadline", Errorf("rpc: %w", deadline), false, false},
      {"wrapped detail", Errorf("rpc: %w", flaky), false, false},
      {"same text, not the sentinel", Error("context deadline exceeded"), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsTimeout(c.err), c.timeout) << c.name;
    EXPECT_EQ(IsTemporary(c.err), c.temporary) << c.name;
  }
}

TEST(ErrorTest, ResultCarriesValueOrError) {
  auto half = [](int x) -> Result<int> {
    // 3 leaves a remainder of 1 and gives the error; 4 passes and gives 2.
    if (x % 2 != 0) return Fail(Errorf("odd value %d", x));
    return x / 2;
  };
  EXPECT_EQ(*half(4), 2);
  ASSERT_FALSE(half(3).has_value());
  EXPECT_EQ(half(3).error().message(), "odd value 3");
}

}  // namespace
}  // namespace base
