#include "host/qp/qp.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "host/qp/testing/brute_force.h"

namespace qp {
namespace {

struct PrefixCase {
  std::vector<std::string> stored;
  std::string key;
  bool found;
  std::string prefix;
};

// Cases print as what they look up, so that test names and failures say which case it is.
void PrintTo(const PrefixCase& c, std::ostream* os) {
  *os << "lookup " << ::testing::PrintToString(c.key) << " in " << ::testing::PrintToString(c.stored);
}

class QpPrefixTest : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(QpPrefixTest, FindsTheLongestStoredPrefix) {
  const PrefixCase& c = GetParam();
  Trie<std::string> trie;
  for (const std::string& k : c.stored) trie.Set(k, "v:" + k);
  auto m = trie.LongestPrefix(c.key);
  ASSERT_EQ(m.value != nullptr, c.found);
  EXPECT_EQ(m.prefix, c.prefix);
  if (m.value != nullptr) {
    EXPECT_EQ(*m.value, "v:" + c.prefix);
    EXPECT_EQ(m.prefix.data(), c.key.data()) << "the prefix is a view into the key looked up";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QpPrefixTest,
    ::testing::Values(PrefixCase{{"abc", "abd"}, "abdx", true, "abd"},
                      PrefixCase{{"abc", "abd"}, "ab", false, ""},
                      PrefixCase{{"abc", "abd"}, "abc", true, "abc"},
                      PrefixCase{{"ab", "abc"}, "abcd", true, "abc"},
                      PrefixCase{{"abc", "ab"}, "abcd", true, "abc"},
                      PrefixCase{{"ab", "abc"}, "abx", true, "ab"},
                      PrefixCase{{"abc", "ab"}, "abx", true, "ab"},
                      PrefixCase{{"abc", "ab"}, "a", false, ""},
                      PrefixCase{{""}, "anything", true, ""},
                      PrefixCase{{"", "an"}, "anything", true, "an"},
                      PrefixCase{{"", "an"}, "", true, ""},
                      PrefixCase{{}, "", false, ""},
                      // Bytes that share a high or a low half-byte branch apart correctly.
                      PrefixCase{{"\x12", "\x13", "\x22"}, "\x13z", true, "\x13"},
                      PrefixCase{{"\x12", "\x13", "\x22"}, "\x32", false, ""},
                      PrefixCase{{std::string("\xff\x00", 2), "\xff"}, std::string("\xff\x00\x01", 3), true, std::string("\xff\x00", 2)}));

TEST(QpTrieTest, SetGivesBackTheValueItReplaces) {
  Trie<int> trie;
  EXPECT_EQ(trie.Set("key", 1), std::nullopt);
  EXPECT_EQ(trie.Set("key", 2), 1);
  EXPECT_EQ(trie.Set("ke", 3), std::nullopt);
  EXPECT_EQ(trie.Set("key", 4), 2);
  EXPECT_EQ(trie.Set("", 5), std::nullopt);
  EXPECT_EQ(trie.Set("", 6), 5);
  EXPECT_EQ(*trie.LongestPrefix("keys").value, 4);
  EXPECT_EQ(*trie.LongestPrefix("kex").value, 3);
  EXPECT_EQ(*trie.LongestPrefix("x").value, 6);
}

// A value that counts how often the trie moves or copies it, so that a test sees how far a Set
// carries a held value. A value that was moved from, or made by the trie itself, counts nothing.
class CountedValue {
 public:
  CountedValue() = default;
  explicit CountedValue(int* moves) : moves_(moves) {}
  CountedValue(const CountedValue& other) : moves_(other.moves_) { Count(); }
  CountedValue(CountedValue&& other) noexcept : moves_(std::exchange(other.moves_, nullptr)) { Count(); }
  CountedValue& operator=(const CountedValue& other) {
    moves_ = other.moves_;
    Count();
    return *this;
  }
  CountedValue& operator=(CountedValue&& other) noexcept {
    moves_ = std::exchange(other.moves_, nullptr);
    Count();
    return *this;
  }
  bool counts() const { return moves_ != nullptr; }

 private:
  void Count() {
    if (moves_ != nullptr) ++*moves_;
  }
  int* moves_ = nullptr;
};

// Two keys that share `shared` bytes and then differ: the first is held whole at the root until
// the second pushes it down past the shared bytes.
std::pair<std::string, std::string> KeysSharing(std::size_t shared) {
  std::string a(shared, 'k');
  std::string b = a;
  a += "a-tail";
  b += "b-tail";
  return {a, b};
}

// A Set that splits a held key carries the held value down once, however many bytes the two
// keys share: each Set costs work in proportion to its key, not to the square of the shared
// length (100,000 shared bytes took minutes when the value went down one level at a time).
TEST(QpTrieTest, ASetMovesTheHeldValueAFixedNumberOfTimesWhateverTheSharedLength) {
  std::vector<int> moves_by_length;
  for (std::size_t shared : {std::size_t{0}, std::size_t{10}, std::size_t{100000}}) {
    const auto [first, second] = KeysSharing(shared);
    Trie<CountedValue> trie;
    int first_moves = 0, second_moves = 0;
    trie.Set(first, CountedValue(&first_moves));
    first_moves = 0;
    trie.Set(second, CountedValue(&second_moves));
    moves_by_length.push_back(first_moves);

    const auto a = trie.LongestPrefix(first + "x");
    ASSERT_NE(a.value, nullptr);
    EXPECT_EQ(a.prefix.size(), first.size());
    EXPECT_TRUE(a.value->counts());
    const auto b = trie.LongestPrefix(second);
    ASSERT_NE(b.value, nullptr);
    EXPECT_EQ(b.prefix.size(), second.size());
    EXPECT_EQ(trie.LongestPrefix(std::string(shared, 'k')).value, nullptr);
  }
  EXPECT_EQ(moves_by_length[1], moves_by_length[0]);
  EXPECT_EQ(moves_by_length[2], moves_by_length[0]);
}

// Dropping a trie takes its nodes apart without a stack frame per node: two keys sharing
// 200,000 bytes make a chain of 200,000 nodes.
TEST(QpTrieTest, ADeepTrieGoesAwayWithoutOverflowingTheStack) {
  const auto [first, second] = KeysSharing(200000);
  auto trie = std::make_unique<Trie<int>>();
  trie->Set(first, 1);
  trie->Set(second, 2);
  EXPECT_EQ(*trie->LongestPrefix(second).value, 2);
  trie.reset();
  // A moved-into trie drops the nodes it held before in the same way.
  Trie<int> target, source;
  target.Set(first, 1);
  target.Set(second, 2);
  source.Set("s", 3);
  target = std::move(source);
  EXPECT_EQ(*target.LongestPrefix("s").value, 3);
  EXPECT_EQ(target.LongestPrefix(first).value, nullptr);
}

// Random keys over a small alphabet, so that keys share prefixes, compared after every Set with
// the brute-force answer over a std::map.
TEST(QpTrieTest, AgreesWithABruteForceMapOnRandomKeys) {
  std::mt19937 rng(7);
  for (int round = 0; round < 40; ++round) {
    Trie<int> trie;
    std::map<std::string, int> model;
    auto random_key = [&] {
      std::string key(rng() % 6, '\0');
      static constexpr char kAlphabet[] = {'\x00', '\x0f', '\x10', '\xf0', '\xff', 'a', 'b'};
      for (char& c : key) c = kAlphabet[rng() % sizeof kAlphabet];
      return key;
    };
    for (int i = 0; i < 60; ++i) {
      std::string key = random_key();
      std::optional<int> old = trie.Set(key, i);
      auto it = model.find(key);
      ASSERT_EQ(old, it == model.end() ? std::nullopt : std::optional<int>(it->second));
      model[key] = i;
      for (int q = 0; q < 8; ++q) {
        std::string probe = random_key() + random_key();
        if (q == 0) probe = key + random_key();
        auto want = testing::BruteForceLongestPrefix(model, probe);
        auto got = trie.LongestPrefix(probe);
        ASSERT_EQ(got.value != nullptr, want.has_value()) << ::testing::PrintToString(probe);
        if (want) {
          EXPECT_EQ(got.prefix, want->first);
          EXPECT_EQ(*got.value, want->second);
        }
      }
    }
  }
}

}  // namespace
}  // namespace qp
