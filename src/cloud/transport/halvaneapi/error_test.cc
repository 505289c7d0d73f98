/*
 * Checks the text, the size limit and the error form of Error without any HTTP response: the tests
 * fill in its fields by hand and compare String() or AsError with texts worked out separately.
 * Short texts are spelled out in a table. For indented details the expected side is the JSON
 * library's own dump with three escapes added, and the outline writer has to match it byte for
 * byte. The tests of cut texts work out what remains at kMaxErrorTextSize and how many bytes the
 * marker must count.
 */
#include "cloud/transport/halvaneapi/error.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/bounded_text.h"
#include "base/format.h"
#include "cloud/platform/strictjson/strictjson.h"
#include "cloud/transport/halvaneapi/internal/json_encode.h"

namespace cloud::transport::halvaneapi {
namespace {

// Each case holds a copy of `e` taken at push_back, so a block can go on changing `e` for its next
// case without touching the earlier ones.
TEST(Error, Texts) {
  struct Case {
    std::string name;
    Error e;
    std::string want;
  };
  std::vector<Case> cases;
  {
    Error e;
    e.Code = 404;
    cases.push_back({"empty body", e, "halvaneapi: got HTTP response code 404 with body: "});
    e.Body = "<html>gone</html>\n";
    cases.push_back({"body only", e, "halvaneapi: got HTTP response code 404 with body: <html>gone</html>\n"});
  }
  {
    Error e;
    e.Code = 403;
    e.Message = "forbidden  ";
    cases.push_back({"message, trimmed", e, "halvaneapi: Error 403: forbidden"});
    // The item's message equals Message down to its two trailing spaces, which selects the short
    // ", <reason>" form. The spaces now stand in the middle of the text, so trimming its end
    // leaves them.
    e.Errors = {{"forbidden", "forbidden  "}};
    cases.push_back({"one item repeating the message", e, "halvaneapi: Error 403: forbidden  , forbidden"});
  }
  {
    Error e;
    e.Code = 400;
    e.Message = "bad";
    e.Errors = {{"required", "name is required"}, {"invalid", "size\tis odd"}};
    cases.push_back({"two items", e,
                     "halvaneapi: Error 400: bad\nMore details:\n"
                     "Reason: required, Message: name is required\n"
                     "Reason: invalid, Message: size\tis odd\n"});
    Error one = e;
    // "name is required" differs from "bad", so even a single item gets the list form; the short
    // form would lose its message.
    one.Errors.resize(1);
    cases.push_back({"one item with its own message", one,
                     "halvaneapi: Error 400: bad\nMore details:\nReason: required, Message: name is required\n"});
    // Items alone are enough to avoid the "got HTTP response code" form, and the space after the
    // colon stays although no message follows it.
    Error no_message = e;
    no_message.Message.clear();
    cases.push_back({"items without a message", no_message,
                     "halvaneapi: Error 400: \nMore details:\n"
                     "Reason: required, Message: name is required\n"
                     "Reason: invalid, Message: size\tis odd\n"});
  }
  {
    Error e;
    e.Code = 409;
    e.Message = "conflict";
    // The members arrive as z, a and must come out as a, z.
    e.Details = {{R"({"z": "<a href>&", "a": [1, 2]})"}, {R"("x")"}};
    cases.push_back({"details", e,
                     "halvaneapi: Error 409: conflict\nDetails:\n"
                     "[\n"
                     "  {\n"
                     "    \"a\": [\n"
                     "      1,\n"
                     "      2\n"
                     "    ],\n"
                     "    \"z\": \"\\u003ca href\\u003e\\u0026\"\n"
                     "  },\n"
                     "  \"x\"\n"
                     "]"});
    // One detail that does not parse drops the whole block, the two good ones before it included;
    // the message still comes through.
    e.Details.push_back({"{"});
    cases.push_back({"details that are no JSON", e, "halvaneapi: Error 409: conflict"});
  }
  for (const Case& c : cases) EXPECT_EQ(c.e.String(), c.want) << c.name;
}

// The JSON library's own indented text, with <, > and & escaped as the error texts write them.
std::string LibraryIndented(const nlohmann::json& v) {
  std::string out;
  // Escaping after the dump is enough because these three characters occur in JSON text only
  // inside strings. The `false` keeps non-ASCII characters as UTF-8.
  for (const char c : v.dump(2, ' ', false, nlohmann::json::error_handler_t::replace)) {
    if (c == '<') out += "\\u003c";
    else if (c == '>') out += "\\u003e";
    else if (c == '&') out += "\\u0026";
    else out += c;
  }
  return out;
}

// Equality of long texts, reported by their first difference.
::testing::AssertionResult SameText(const std::string& got, const std::string& want) {
  if (got == want) return ::testing::AssertionSuccess();
  // With both end iterators given, mismatch stops at the end of the shorter text, so `diff` is at
  // most either size and the substr calls cannot throw.
  const auto diff = std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first - got.begin();
  return ::testing::AssertionFailure() << "sizes " << got.size() << " and " << want.size() << ", first difference at "
                                       << diff << ": got \"" << got.substr(diff, 60) << "\", want \""
                                       << want.substr(diff, 60) << "\"";
}

TEST(Error, IndentedDetailsAreTheJSONLibrarysForm) {
  // Each detail as the reply gives it, against the library's text of its generic value.
  std::vector<std::string> texts = {
      "null",
      "true",
      "[]",
      "{}",
      R"({"b": [], "a": {}, "c": {"d": [1, [2, [3]]]}})",
      R"([1.5, -0.0, -0, 1e300, 1E+2, 1e400, 18446744073709551615, -9223372036854775808, 99999999999999999999])",
      R"(["<tag a=\"1\">&amp;</tag>", "tab\tnl\ncr\r\u0001\u007f", "caf\u00e9 \u20ac \ud83d\ude00", "lone \ud800"])",
      R"({"key \"quoted\" <&>": {"\u0002": "x"}})",
      R"({"k": 1, "b": 2, "k": [3], "\u006b": {"last": true}, "K": 0})",
      "\n [ {\"z\" : 1 ,\"y\":[ ] } ,\t\"spaced\" ] ",
  };
  std::string controls = R"(["\/ / )";
  for (int c = 0; c < 0x20; ++c) controls += base::Sprintf("\\u%04x", c);
  texts.push_back(controls + "\x7f\"]");
  std::vector<std::string_view> all;
  nlohmann::json library = nlohmann::json::array();
  for (const std::string& t : texts) {
    auto doc = platform::strictjson::Document::Parse(t);
    ASSERT_TRUE(doc) << t;
    const nlohmann::json value = platform::strictjson::ToSortedJSON(doc->root());
    auto outlines = internal::OutlineEach({t});
    ASSERT_TRUE(outlines) << t;
    // The limit of 1 MiB is far above these texts, so nothing is cut and the comparison covers the
    // whole output.
    base::BoundedText text(std::size_t{1} << 20);
    internal::AppendIndentedJSONArray(*outlines, 2, text);
    EXPECT_EQ(std::move(text).Finish(), LibraryIndented(nlohmann::json::array({value}))) << t;
    // The views point into `texts`, which must not change while `all` is in use.
    all.push_back(t);
    library.push_back(value);
  }
  // One array of all the texts also checks the separators between elements, which the one-element
  // arrays above cannot show.
  auto outlines = internal::OutlineEach(all);
  ASSERT_TRUE(outlines);
  base::BoundedText text(std::size_t{1} << 20);
  internal::AppendIndentedJSONArray(*outlines, 2, text);
  EXPECT_TRUE(SameText(std::move(text).Finish(), LibraryIndented(library)));
  // "[1]" parses, but the unfinished "[1" beside it leaves no result at all.
  EXPECT_FALSE(internal::OutlineEach({"[1]", "[1"}));
}

TEST(Error, DeeplyNestedDetailsAreCutAtTheLimitAndCounted) {
  // 64 arrays nested 200 deep: about 10 KB as compact JSON, over 5 MB indented.
  nlohmann::json deep = nlohmann::json::array();
  // Each round puts one more array around the value: [] becomes [[]], then [[[]]].
  for (int i = 0; i < 200; ++i) deep = nlohmann::json::array({deep});
  Error e;
  e.Code = 403;
  e.Message = "denied";
  e.Details.assign(64, {deep.dump()});
  e.Errors = {{"forbidden", "no"}, {"quota", "out"}};
  const std::string whole = "halvaneapi: Error 403: denied\nDetails:\n" +
                            LibraryIndented(nlohmann::json(std::vector<nlohmann::json>(64, deep))) +
                            "\n\nMore details:\nReason: forbidden, Message: no\nReason: quota, Message: out\n";
  // The subtractions below are unsigned and would wrap round if the text were shorter than the
  // limit.
  ASSERT_GT(whole.size(), 5'000'000u);
  // The marker comes on top of the limit: 65536 bytes of the text are kept and the marker follows
  // them.
  EXPECT_TRUE(SameText(e.String(), whole.substr(0, kMaxErrorTextSize) +
                                       base::Sprintf("\n... %d more bytes left out", whole.size() - kMaxErrorTextSize)));

  // Without items the whole text is trimmed, and the count leaves the trailing line break out.
  e.Errors.clear();
  const std::string trimmed = whole.substr(0, whole.find("\n\nMore details:"));
  EXPECT_TRUE(SameText(e.String(), trimmed.substr(0, kMaxErrorTextSize) +
                                       base::Sprintf("\n... %d more bytes left out", trimmed.size() - kMaxErrorTextSize)));
}

TEST(Error, LongMessagesAndBodiesAreCut) {
  Error plain;
  plain.Code = 502;
  plain.Body = std::string(kMaxErrorBodySize, 'b');
  const std::string prefix = "halvaneapi: got HTTP response code 502 with body: ";
  // The prefix takes 50 bytes, so 65486 of the body's 1048576 are kept and the marker counts
  // 983090.
  EXPECT_TRUE(SameText(plain.String(), prefix + std::string(kMaxErrorTextSize - prefix.size(), 'b') +
                                           base::Sprintf("\n... %d more bytes left out",
                                                         kMaxErrorBodySize + prefix.size() - kMaxErrorTextSize)));
  Error message;
  message.Code = 400;
  message.Message = std::string(kMaxErrorTextSize, 'm');
  // Repeating the message selects the short form, so the full text is the prefix, the message and
  // ", r".
  message.Errors = {{"r", message.Message}};
  const std::string text = message.String();
  EXPECT_TRUE(text.starts_with("halvaneapi: Error 400: mmm")) << text.substr(0, 40);
  // What is left out: as much of the message as the prefix took, and ", r".
  const std::size_t prefix_size = std::string_view("halvaneapi: Error 400: ").size();
  // The prefix is 23 bytes, which makes the count 26.
  EXPECT_TRUE(text.ends_with(base::Sprintf("m\n... %d more bytes left out", prefix_size + 3)))
      << text.substr(text.size() - 40);
}

TEST(Error, ErrorFormWrapsTheCause) {
  auto e = std::make_shared<Error>();
  e->Code = 500;
  e->Message = "boom";
  const base::Error cause("read: connection reset by peer");
  // Wrap has to come before AsError, which takes the Error as a pointer to const.
  e->Wrap(cause);
  const base::Error err = AsError(e);
  // The cause is not part of the text; it is reached only through the error chain.
  EXPECT_EQ(err.message(), "halvaneapi: Error 500: boom");
  EXPECT_TRUE(base::Is(err, cause));
  // Comparing pointers shows that the detail is the very object passed in, not a copy.
  EXPECT_EQ(base::As<Error>(err), e.get());
}

}  // namespace
}  // namespace cloud::transport::halvaneapi
