/*
 * Checks the fallback types directly under their own namespace, so the tests also mean something
 * where the standard library has std::expected. Half supplies chains that can fail at each step,
 * and Counted shows whether changes of state destroy what they replace. Counted::live is shared by
 * the tests that use it: each begins with no live instances and ends its inner scope before
 * checking for 0, which keeps them independent of order.
 */
#include "base/internal/expected_fallback.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>

namespace base::internal::fallback {
namespace {

// Counts live instances, so that every switch between value and error is seen to destroy what it
// replaces exactly once.
struct Counted {
  // Raised by each constructor and lowered by the destructor, so a missed destruction leaves it
  // too high and a double one too low.
  static inline int live = 0;
  int v;
  explicit Counted(int x) : v(x) { ++live; }
  Counted(const Counted& o) : v(o.v) { ++live; }
  // A moved-from instance still counts, because it still has to be destroyed.
  Counted(Counted&& o) noexcept : v(o.v) { ++live; }
  // Assignment creates and destroys nothing, so the defaulted operators rightly leave the count
  // alone.
  Counted& operator=(const Counted&) = default;
  Counted& operator=(Counted&&) = default;
  ~Counted() { --live; }
  bool operator==(const Counted& o) const { return v == o.v; }
};

using E = expected<int, std::string>;

// Fails for odd input, so chained calls stop at different depths: 8 gives 4 and then 2, 6 gives 3
// and then fails, 3 fails at once.
E Half(int x) {
  if (x % 2 != 0) return unexpected<std::string>("odd");
  return x / 2;
}

TEST(ExpectedFallbackTest, ValuesAndErrors) {
  E ok = 4;
  E bad = unexpected(std::string("no"));
  E bad2(unexpect, 3, 'x');
  EXPECT_TRUE(ok.has_value());
  EXPECT_TRUE(static_cast<bool>(ok));
  EXPECT_EQ(*ok, 4);
  EXPECT_EQ(ok.value(), 4);
  EXPECT_FALSE(bad);
  EXPECT_EQ(bad.error(), "no");
  EXPECT_EQ(bad2.error(), "xxx");
  EXPECT_EQ(ok.value_or(9), 4);
  EXPECT_EQ(bad.value_or(9), 9);
  EXPECT_THROW(bad.value(), bad_expected_access<std::string>);
  try {
    bad.value();
  } catch (const bad_expected_access<std::string>& e) {
    EXPECT_EQ(e.error(), "no");
  }
  expected<std::string, int> s(std::in_place, 3, 'a');
  EXPECT_EQ(s->size(), 3u);
  EXPECT_TRUE(E() == 0);  // value-initialised
}

TEST(ExpectedFallbackTest, Comparisons) {
  EXPECT_TRUE(E(4) == 4);
  EXPECT_FALSE(E(4) == 5);
  EXPECT_TRUE(E(4) == E(4));
  // The states differ, so the error text "4" is never compared with the number.
  EXPECT_FALSE(E(4) == E(unexpect, "4"));
  EXPECT_TRUE(E(unexpect, "a") == unexpected<std::string>("a"));
  EXPECT_FALSE(E(unexpect, "a") == 0);
  EXPECT_TRUE(E(unexpect, "a") == E(unexpect, "a"));
  EXPECT_TRUE(unexpected(1) == unexpected(1L));
}

TEST(ExpectedFallbackTest, MonadicOperations) {
  EXPECT_EQ(Half(8).and_then(Half), E(2));
  // The error comes from the second call, Half(3); on the next line it comes from the first, and
  // the second is not made.
  EXPECT_EQ(Half(6).and_then(Half).error(), "odd");
  EXPECT_EQ(Half(3).and_then(Half).error(), "odd");
  auto as_text = Half(8).transform([](int v) { return std::to_string(v); });
  static_assert(std::is_same_v<decltype(as_text), expected<std::string, std::string>>);
  EXPECT_EQ(*as_text, "4");
  int seen = 0;
  expected<void, std::string> done = Half(8).transform([&](int v) { seen = v; });
  EXPECT_TRUE(done);
  EXPECT_EQ(seen, 4);
  // The handler receives "odd" and recovers with its length, 3.
  EXPECT_EQ(Half(3).or_else([](const std::string& e) { return E(static_cast<int>(e.size())); }), 3);
  EXPECT_EQ(Half(8).or_else([](const std::string&) { return E(0); }), 4);
  auto coded = Half(3).transform_error([](const std::string& e) { return e.size(); });
  static_assert(std::is_same_v<decltype(coded), expected<int, std::size_t>>);
  EXPECT_EQ(coded.error(), 3u);

  // Rvalue forms move the value out.
  expected<std::unique_ptr<int>, int> p(std::make_unique<int>(7));
  // The lambda takes the unique_ptr by value, which compiles only if transform passes the value as
  // an rvalue.
  auto moved = std::move(p).transform([](std::unique_ptr<int> q) { return *q + 1; });
  EXPECT_EQ(*moved, 8);
  const E c = 10;
  EXPECT_EQ(c.and_then(Half), 5);
}

TEST(ExpectedFallbackTest, MoveOnlyAndConversions) {
  // The constraint on the copy constructor makes the trait false; without it the trait would be
  // true and a copy would fail inside the constructor body.
  static_assert(!std::is_copy_constructible_v<expected<std::unique_ptr<int>, int>>);
  static_assert(std::is_copy_constructible_v<E>);
  expected<std::unique_ptr<int>, int> a(std::make_unique<int>(1));
  expected<std::unique_ptr<int>, int> b(std::move(a));
  EXPECT_EQ(**b, 1);
  // The rvalue form of value() is needed here, as unique_ptr cannot be copied from an lvalue.
  std::unique_ptr<int> out = std::move(b).value();
  EXPECT_EQ(*out, 1);

  expected<long, std::string> widened = E(5);
  EXPECT_EQ(*widened, 5L);
  expected<long, std::string> widened_err = E(unexpect, "e");
  EXPECT_EQ(widened_err.error(), "e");
}

TEST(ExpectedFallbackTest, AssignmentSwitchesStatesWithoutLeaks) {
  {
    expected<Counted, Counted> x(std::in_place, 1);
    expected<Counted, Counted> y(unexpect, 2);
    // One object in each expected; the count stays at 2 through all the switches below, since each
    // replaces one object by one other.
    EXPECT_EQ(Counted::live, 2);
    x = y;  // value -> error
    EXPECT_FALSE(x);
    EXPECT_EQ(x.error().v, 2);
    EXPECT_EQ(Counted::live, 2);
    // The temporary makes a third instance, but it is gone by the end of the statement.
    x = Counted(3);  // error -> value
    EXPECT_EQ(x->v, 3);
    EXPECT_EQ(Counted::live, 2);
    y = std::move(x);  // error -> value by move
    EXPECT_EQ(y->v, 3);
    EXPECT_EQ(Counted::live, 2);
    y = unexpected(Counted(4));
    EXPECT_EQ(y.error().v, 4);
    EXPECT_EQ(Counted::live, 2);
    // Error to value again, now built from the argument 5 without a temporary Counted.
    y.emplace(5);
    EXPECT_EQ(y->v, 5);
    EXPECT_EQ(Counted::live, 2);
    auto& same = y;
    y = same;  // self-assignment keeps the value
    EXPECT_EQ(y->v, 5);
  }
  // Both destructors have run, each on the member that was alive last.
  EXPECT_EQ(Counted::live, 0);
}

TEST(ExpectedFallbackTest, Void) {
  using V = expected<void, std::string>;
  V ok;
  V bad = unexpected(std::string("gone"));
  EXPECT_TRUE(ok);
  EXPECT_NO_THROW(ok.value());
  EXPECT_FALSE(bad);
  EXPECT_EQ(bad.error(), "gone");
  EXPECT_THROW(bad.value(), bad_expected_access<std::string>);
  EXPECT_TRUE(ok == V());
  EXPECT_FALSE(ok == bad);
  EXPECT_TRUE(bad == unexpected<std::string>("gone"));
  // The callable takes no argument and may introduce a value type, here int, as long as the error
  // type fits.
  EXPECT_EQ(ok.and_then([] { return E(1); }), 1);
  EXPECT_EQ(bad.and_then([] { return E(1); }).error(), "gone");
  EXPECT_EQ(ok.transform([] { return 2; }), 2);
  EXPECT_TRUE(bad.or_else([](const std::string&) { return V(); }));
  // The error "gone" becomes its length, 4.
  EXPECT_EQ(bad.transform_error([](const std::string& e) { return e.size(); }).error(), 4u);
  ok = bad;
  EXPECT_FALSE(ok);
  ok.emplace();
  EXPECT_TRUE(ok);
  {
    expected<void, Counted> c(unexpect, 1);
    expected<void, Counted> d;
    c = d;
    // Taking over the success destroyed the error in c, and a void success holds no object, so
    // nothing is left alive.
    EXPECT_EQ(Counted::live, 0);
    d = unexpected(Counted(2));
    // The temporaries are gone and only the error stored in d remains.
    EXPECT_EQ(Counted::live, 1);
  }
  EXPECT_EQ(Counted::live, 0);
}

}  // namespace
}  // namespace base::internal::fallback
