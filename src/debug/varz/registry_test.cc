/*
 * Exercises the registry and the counter without any page: order and lookup, arithmetic and
 * cloning, the fatal duplicate, and reads beside a writer and a publisher. Each registry test
 * builds its own Registry, so names cannot clash between tests.
 */
#include "debug/varz/registry.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/log/init.h"

namespace debug::varz {
namespace {

// A text variable with a fixed description, as packages export them.
class DescribedText final : public Var, public Docer {
 public:
  DescribedText(std::string text, std::string doc) : text_(std::move(text)), doc_(std::move(doc)) {}
  std::string String() const override { return text_; }
  std::unique_ptr<Var> clone() const override { return std::make_unique<DescribedText>(text_, doc_); }
  std::string Doc() const override { return doc_; }

 private:
  std::string text_, doc_;
};

TEST(VarzRegistry, KeepsRegistrationOrderAndFindsByName) {
  Registry registry;
  // Published as b, a, c, so registration order differs from name order.
  Int b(-7), a;
  DescribedText c("up", "state");
  registry.Publish("b", b);
  registry.Publish("a", a);
  registry.Publish("c", c);
  const std::vector<KeyValue> entries = registry.Entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].Key, "b");
  EXPECT_EQ(entries[1].Key, "a");
  EXPECT_EQ(entries[2].Key, "c");
  EXPECT_EQ(entries[0].Value->String(), "-7");
  EXPECT_EQ(registry.Find("a"), &a);
  EXPECT_EQ(registry.Find("missing"), nullptr);
  EXPECT_EQ(dynamic_cast<const Docer*>(registry.Find("c"))->Doc(), "state");
  EXPECT_EQ(dynamic_cast<const Docer*>(registry.Find("a")), nullptr);
}

TEST(VarzInt, AddsSetsAndClonesItsCurrentValue) {
  Int i;
  i.Add(5);
  i.Add(-8);
  EXPECT_EQ(i.Get(), -3);
  EXPECT_EQ(i.String(), "-3");
  // Taken at 5 - 8 = -3; the copy must keep that value when the original moves to the 64-bit
  // maximum.
  const std::unique_ptr<Var> copy = i.clone();
  i.Set(INT64_MAX);
  EXPECT_EQ(i.String(), "9223372036854775807");
  EXPECT_EQ(copy->String(), "-3");
}

TEST(VarzRegistryDeathTest, ASecondPublishOfANameEndsTheProcess) {
  Registry registry;
  static Int first, second;
  // The name is taken before EXPECT_DEATH, whose block runs in a child process, so the fatal
  // second Publish does not end the test itself.
  registry.Publish("dup", first);
  // The logger's standard-error sink shows the FATAL line.
  EXPECT_DEATH(
      {
        base::log::Init();
        registry.Publish("dup", second);
      },
      "Reuse of varz name:dup");
}

// A reader renders a counter that other threads change and publish alongside.
TEST(VarzRegistry, ReadersSeeACounterChangedAndEntriesAddedConcurrently) {
  Registry registry;
  Int counter;
  registry.Publish("counter", counter);
  // Sized once and never grown, because the registry keeps pointers to the elements.
  std::vector<Int> more(50);
  std::thread writer([&] {
    for (int n = 0; n < 10000; ++n) counter.Add(1);
  });
  std::thread publisher([&] {
    for (std::size_t n = 0; n < more.size(); ++n) registry.Publish("more-" + std::to_string(n), more[n]);
  });
  std::string last;
  for (int n = 0; n < 200; ++n) {
    for (const KeyValue& kv : registry.Entries()) last = kv.Value->String();
  }
  writer.join();
  publisher.join();
  // Intermediate values depend on timing, so only the totals after both joins are checked: 10000
  // additions and 1 + 50 = 51 entries.
  EXPECT_EQ(counter.Get(), 10000);
  EXPECT_EQ(registry.Entries().size(), 51u);
}

}  // namespace
}  // namespace debug::varz
