/*
 * Walks one Count through its life: first reference, further references, release with a key, then
 * Cycle with that key to make it usable again. The key ties a release to the generation it ended.
 */
#include "debug/requestz/traceref/traceref.h"

#include <gtest/gtest.h>

namespace debug::requestz::traceref {
namespace {

TEST(TraceRefCount, LifeOfOneObject) {
  Count c;
  ASSERT_TRUE(c.FirstRef());
  EXPECT_FALSE(c.FirstRef()) << "a referenced object has no first reference to give";
  ASSERT_TRUE(c.Ref());
  EXPECT_EQ(c.TestOnlyRefs(), 6u);  // three references (one of them the refused FirstRef's)
  EXPECT_FALSE(c.Unref().first);
  EXPECT_FALSE(c.Unref().first);
  auto [released, key] = c.Unref();
  ASSERT_TRUE(released);
  EXPECT_EQ(key, Key{0});
  EXPECT_EQ(c.String(), "traceref.Count(1)");
  EXPECT_FALSE(c.Ref()) << "a dead object refuses references";
  EXPECT_FALSE(c.FirstRef());
  c.Cycle(key);
  EXPECT_EQ(c.Generation(), 1u);
  EXPECT_EQ(c.TestOnlyRefs(), 0u) << "recycling wipes what the refused calls left behind";
  EXPECT_TRUE(c.FirstRef());
  // 65538 is generation 1 above the low 16 bits (65536) plus 2 for one reference.
  EXPECT_EQ(c.String(), "traceref.Count(65538)");
}

TEST(TraceRefCount, KeyCarriesTheGenerationAndWraps) {
  Count c;
  for (std::uint32_t gen = 0; gen < 3; ++gen) {
    ASSERT_TRUE(c.FirstRef());
    auto [released, key] = c.Unref();
    ASSERT_TRUE(released);
    EXPECT_EQ(key.gen, gen);
    c.Cycle(key);
  }
  // The new generation comes from the key, not from the count's own 3: 0xffff + 1 cut to 16 bits
  // is 0.
  c.Cycle(Key{0xffff});
  EXPECT_EQ(c.Generation(), 0u) << "the 16-bit generation wraps";
  EXPECT_TRUE(c.FirstRef());
}

}  // namespace
}  // namespace debug::requestz::traceref
