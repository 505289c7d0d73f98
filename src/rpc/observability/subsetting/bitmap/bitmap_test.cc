/*
 * Checks the bitmap through its public methods, reading contents back with repeated NextSet calls,
 * so a fault in the search would show up in the other tests too. The cases sit around word
 * boundaries, where the masks for the first and last word change shape. Shrinking and growing
 * again gets its own test because words dropped by a shrink keep their old contents until they are
 * reused. Misuse is checked by the message the dying process prints.
 */
#include "rpc/observability/subsetting/bitmap/bitmap.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/log/init.h"

namespace rpc::observability::subsetting::bitmap {
namespace {

std::vector<std::int64_t> SetBitsOf(const Bitmap& b) {
  std::vector<std::int64_t> bits;
  for (std::int64_t i = b.NextSet(0); i >= 0; i = i + 1 < b.Length() ? b.NextSet(i + 1) : -1) bits.push_back(i);
  return bits;
}

std::vector<std::int64_t> BitRange(std::int64_t lo, std::int64_t hi) {
  std::vector<std::int64_t> out;
  for (std::int64_t i = lo; i < hi; ++i) out.push_back(i);
  return out;
}

TEST(BitmapTest, SetRangeAndClearAcrossWords) {
  struct Case {
    const char* name;
    std::int64_t length, lo, hi;
    std::vector<std::int64_t> cleared;
    std::vector<std::int64_t> want;
  };
  std::vector<std::int64_t> wide = BitRange(60, 130);
  wide.erase(wide.begin() + (64 - 60));  // 64 cleared
  const Case cases[] = {
      {"inside one word", 64, 3, 6, {}, {3, 4, 5}},
      {"the whole set", 130, 0, 130, {}, BitRange(0, 130)},
      {"whole words between the ends", 200, 60, 130, {64}, wide},
      {"ending on a word boundary", 128, 64, 128, {127}, BitRange(64, 127)},
      {"empty range", 64, 9, 9, {}, {}},
      {"reversed range", 64, 9, 3, {}, {}},
  };
  for (const Case& c : cases) {
    Bitmap b(c.length);
    b.SetRange(c.lo, c.hi);
    for (std::int64_t i : c.cleared) b.Clear(i);
    EXPECT_EQ(SetBitsOf(b), c.want) << c.name;
  }
}

TEST(BitmapTest, NextSetInRangeKeepsToTheRange) {
  Bitmap b(200);
  b.SetRange(70, 71);
  b.SetRange(150, 151);
  struct Case {
    std::int64_t lo, hi, want;
  };
  // The last two ranges lie beyond the 200 bits and still give -1: an empty or reversed range
  // returns before the bounds are checked.
  for (const Case& c : {Case{0, 200, 70}, Case{70, 71, 70}, Case{71, 150, -1}, Case{71, 151, 150},
                        Case{0, 70, -1}, Case{151, 200, -1}, Case{300, 300, -1}, Case{500, 2, -1}}) {
    EXPECT_EQ(b.NextSetInRange(c.lo, c.hi), c.want) << c.lo << ".." << c.hi;
  }
  EXPECT_EQ(Bitmap(0).NextSet(0), -1);
}

TEST(BitmapTest, BitsOfAnEarlierLengthDoNotComeBack) {
  struct Case {
    const char* name;
    std::int64_t shorter;
  };
  for (const Case& c : {Case{"whole words dropped", 64}, Case{"inside a word", 65}, Case{"to nothing", 0}}) {
    Bitmap b(300);
    b.SetRange(0, 300);
    // The three lengths take different paths. At 64 and 0 no word is masked, and the stale words
    // are zeroed by the next growth; at 65 word 1 is also masked down to its lowest bit here,
    // since growing again starts zeroing at word 2.
    b.Resize(c.shorter);
    EXPECT_EQ(b.Length(), c.shorter);
    b.Resize(300);  // within the room it already has
    EXPECT_EQ(SetBitsOf(b), BitRange(0, c.shorter)) << c.name;
    // 5000 bits need 79 words, so the room of 5 doubles up to 160 and the vector moves its
    // contents along.
    b.Resize(5000);  // beyond it
    EXPECT_EQ(SetBitsOf(b), BitRange(0, c.shorter)) << c.name;
  }

  Bitmap cut(100);
  cut.SetRange(0, 100);
  // Cuts the length to 10 before the room drops to one word, so bits 10 to 63 are cleared in the
  // word that stays.
  cut.SetApproxCap(10);
  EXPECT_EQ(cut.Length(), 10);
  cut.Resize(100);
  EXPECT_EQ(SetBitsOf(cut), BitRange(0, 10));
}

// EXPECT_DEATH runs its statement in a child process, so `b` keeps its 10 bits for the next check.
// Index 10 and end 11 are the first values past what each method accepts.
TEST(BitmapDeathTest, MisuseEndsTheProcessNamingTheFault) {
  Bitmap b(10);
  EXPECT_DEATH(
      {
        base::log::Init();
        b.Resize(-1);
      },
      "Bitmap.Resize: negative length -1");
  EXPECT_DEATH(
      {
        base::log::Init();
        b.SetApproxCap(-3);
      },
      "Bitmap.SetApproxCap: negative capacity -3");
  EXPECT_DEATH(
      {
        base::log::Init();
        b.Clear(10);
      },
      "Bitmap.Clear: index 10 not in bitmap range \\[0, 10\\)");
  EXPECT_DEATH(
      {
        base::log::Init();
        b.SetRange(-1, 4);
      },
      "Bitmap.SetRange: range \\[-1, 4\\) is not in bitmap range \\[0, 10\\)");
  EXPECT_DEATH(
      {
        base::log::Init();
        b.NextSetInRange(2, 11);
      },
      "Bitmap.NextSetInRange: range \\[2, 11\\) is not in bitmap range \\[0, 10\\)");
}

}  // namespace
}  // namespace rpc::observability::subsetting::bitmap
