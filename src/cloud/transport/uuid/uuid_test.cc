/*
 * Checks UUID generation and parsing. Scripted readers make the random bytes predictable, so exact
 * texts and each way of failing can be tested, while draws from the real source are checked for
 * their form and for repeats. Parse is run over tables of good and bad texts and then compared
 * with Python's uuid module.
 */
#include "cloud/transport/uuid/uuid.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/eof.h"
#include "base/format.h"
#include "cloud/platform/process/process.h"

namespace cloud::transport::uuid {
namespace {

// Hands out `data` at most `chunk` bytes per read, then fails with `end`.
class ScriptedReader final : public base::Reader {
 public:
  ScriptedReader(std::vector<std::uint8_t> data, std::size_t chunk, base::Error end = base::kErrEOF)
      : data_(std::move(data)), chunk_(chunk), end_(std::move(end)) {}
  base::Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
    // The end is reported by a read of its own after the last data, never together with bytes, so
    // a reader with no data fails at once.
    if (pos_ == data_.size()) return base::Fail(end_);
    std::size_t n = std::min({buf.size(), chunk_, data_.size() - pos_});
    std::copy_n(data_.begin() + pos_, n, buf.begin());
    pos_ += n;
    return n;
  }

 private:
  std::vector<std::uint8_t> data_;
  std::size_t chunk_;
  base::Error end_;
  std::size_t pos_ = 0;
};

// The ASSERT leaves only this helper; the calling test goes on. Character 14 is the high digit of
// byte 6, the version. Character 19 is the high digit of byte 8, whose top bits 10 allow only 8,
// 9, a and b.
void ExpectVersion4Text(const std::string& s) {
  ASSERT_EQ(s.size(), 36u) << s;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(s[i], '-') << s;
    } else {
      EXPECT_NE(std::string_view("0123456789abcdef").find(s[i]), std::string_view::npos) << s;
    }
  }
  EXPECT_EQ(s[14], '4') << s;
  EXPECT_NE(std::string_view("89ab").find(s[19]), std::string_view::npos) << s;
}

TEST(UUIDRandom, VersionAndVariantOnEveryDraw) {
  // Shared by both passes, so a pooled UUID may not repeat one drawn directly either.
  std::set<std::string> seen;
  for (bool pooled : {false, true}) {
    if (pooled) EnableRandPool();
    // 40 pooled draws take the pool through two refills.
    for (int i = 0; i < 40; ++i) {
      auto u = NewRandom();
      ASSERT_TRUE(u) << u.error().message();
      ExpectVersion4Text(u->String());
      EXPECT_TRUE(seen.insert(u->String()).second) << "repeated " << u->String();
    }
    ExpectVersion4Text(New().String());
  }
  // The switch belongs to the whole process, so it is put back for the tests that follow.
  DisableRandPool();
}

TEST(UUIDRandom, FromReaderSetsOnlyTheVersionAndVariantBits) {
  // With all bits set, each cleared bit shows: byte 6 goes from ff to 4f and byte 8 from ff to bf.
  ScriptedReader ones(std::vector<std::uint8_t>(16, 0xff), 16);
  EXPECT_EQ(NewRandomFromReader(ones)->String(), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  // One byte per read is read again until all 16 have arrived.
  std::vector<std::uint8_t> counting(16);
  // Each byte holds its own index, so a lost or misplaced one would show. Only 06 and 08 change,
  // to 46 and 88.
  for (int i = 0; i < 16; ++i) counting[i] = static_cast<std::uint8_t>(i);
  ScriptedReader trickle(counting, 1);
  EXPECT_EQ(NewRandomFromReader(trickle)->String(), "00010203-0405-4607-8809-0a0b0c0d0e0f");
}

TEST(UUIDRandom, ReaderFailures) {
  const base::Error broken("entropy source broken");
  ScriptedReader failing({}, 16, broken);
  auto r = NewRandomFromReader(failing);
  ASSERT_FALSE(r);
  // An error other than the end of data must come back unchanged.
  EXPECT_EQ(r.error(), broken);

  ScriptedReader empty({}, 16);
  EXPECT_TRUE(base::Is(NewRandomFromReader(empty).error(), base::kErrEOF));
  // Five of the 16 bytes arrive before the end, which makes the end unexpected; with no byte at
  // all it is the plain kErrEOF.
  ScriptedReader short_source(std::vector<std::uint8_t>(5, 1), 16);
  EXPECT_TRUE(base::Is(NewRandomFromReader(short_source).error(), base::kErrUnexpectedEOF));
}

TEST(UUIDRandomDeathTest, MustStopsOnAnError) {
  // gtest runs the statement in a child process and matches the text as a regular expression
  // against what the child writes to stderr.
  EXPECT_DEATH(Must(base::Fail(base::Error("entropy source broken"))), "panic: entropy source broken");
}

// The third groups start with 1, so this also shows that String prints the stored bytes and
// imposes no version 4.
TEST(UUIDNamespaces, MatchTheirTexts) {
  EXPECT_EQ(kNameSpaceDNS.String(), "6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  EXPECT_EQ(kNameSpaceURL.String(), "6ba7b811-9dad-11d1-80b4-00c04fd430c8");
  EXPECT_EQ(kNameSpaceOID.String(), "6ba7b812-9dad-11d1-80b4-00c04fd430c8");
  EXPECT_EQ(kNameSpaceX500.String(), "6ba7b814-9dad-11d1-80b4-00c04fd430c8");
  EXPECT_EQ(kNil.String(), "00000000-0000-0000-0000-000000000000");
}

// A version 1 UUID, so the tests that accept it also show that Parse does not insist on version 4.
constexpr std::string_view kPlain = "f81d4fae-7dec-11d0-a765-00a0c91e6bf6";

TEST(UUIDParse, AcceptedShapes) {
  const std::string plain(kPlain);
  std::string upper = plain;
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string undashed;
  for (char c : plain) {
    if (c != '-') undashed += c;
  }
  for (const std::string& text : {plain, upper, "urn:uuid:" + plain, "URN:UUID:" + upper, "uRn:UuId:" + plain,
                                  "{" + plain + "}", "x" + plain + "!", "\x01" + plain + "\xff", undashed}) {
    auto u = Parse(text);
    ASSERT_TRUE(u) << text << ": " << u.error().message();
    // Whatever the shape or letter case of the input, the same lower-case dashed text comes back.
    EXPECT_EQ(u->String(), kPlain) << text;
  }
}

TEST(UUIDParse, Errors) {
  const std::string plain(kPlain);
  struct Case {
    std::string text;
    std::string message;
  };
  // Index 13 is the second dash. The bad digits below sit at the very end, 35 and 31, so the
  // decoding loops must reach the last pair to notice them.
  std::string plus_at_13 = plain;
  plus_at_13[13] = '+';
  std::string bad_digit = plain;
  bad_digit[35] = 'g';
  std::string undashed_bad = "f81d4fae7dec11d0a76500a0c91e6bf6";
  undashed_bad[31] = 'z';
  std::string dash_inside_braces = "{" + plain + "}";
  dash_inside_braces[24] = 'x';  // the dash at 23 of the plain form
  for (const Case& c : std::vector<Case>{
           {plain + "0", "invalid UUID length: 37"},
           {"", "invalid UUID length: 0"},
           {plus_at_13, "invalid UUID format"},
           {bad_digit, "invalid UUID format"},
           {undashed_bad, "invalid UUID format"},
           {dash_inside_braces, "invalid UUID format"},
           {"urn:uuix:" + plain, "invalid urn prefix: \"urn:uuix:\""},
           {"urn:uuid:" + plus_at_13, "invalid UUID format"},
       }) {
    auto u = Parse(c.text);
    ASSERT_FALSE(u) << c.text;
    EXPECT_EQ(u.error().message(), c.message) << c.text;
  }
  // The length is also available as a number in the error's detail, so callers need not take it
  // out of the message.
  const base::Error too_long = Parse(plain + "0").error();
  const auto* detail = base::As<InvalidLengthError>(too_long);
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->len, 37u);
}

// Python's uuid module reads the same texts as the same 16 bytes. (It knows only a lower-case
// urn prefix and braces around the dashed form.)
TEST(UUIDParse, AgreesWithPython) {
  std::vector<std::string> texts;
  for (int i = 0; i < 8; ++i) {
    std::string s = New().String();
    // Every second UUID is in upper case, so both letter cases go through all four shapes: 8 UUIDs
    // give 32 texts.
    if (i % 2) {
      for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    std::string undashed;
    for (char c : s) {
      if (c != '-') undashed += c;
    }
    texts.insert(texts.end(), {s, "urn:uuid:" + s, "{" + s + "}", undashed});
  }
  platform::process::Command cmd;
  // After -c, sys.argv[1:] holds just the appended texts. Python prints one line of 32 digits for
  // each, in the same order.
  cmd.argv = {"/usr/bin/python3", "-c", "import sys, uuid\nfor a in sys.argv[1:]: print(uuid.UUID(a).hex)"};
  cmd.argv.insert(cmd.argv.end(), texts.begin(), texts.end());
  auto out = platform::process::Run(base::Background(), cmd);
  ASSERT_TRUE(out) << out.error().message();
  ASSERT_EQ(out->exit_code, 0) << out->stderr_data;
  std::vector<std::string> python_hex;
  std::string_view rest = out->stdout_data;
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    python_hex.emplace_back(rest.substr(0, nl));
    // A last line without a newline is taken whole and ends the loop.
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
  }
  // The counts must agree before the two lists are compared by index.
  ASSERT_EQ(python_hex.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    auto u = Parse(texts[i]);
    ASSERT_TRUE(u) << texts[i];
    EXPECT_EQ(base::HexEncode(u->bytes()), python_hex[i]) << texts[i];
  }
}

}  // namespace
}  // namespace cloud::transport::uuid
