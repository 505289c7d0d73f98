#include "cloud/transport/halvaneapi/error.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "base/bounded_text.h"
#include "base/format.h"
#include "cloud/transport/halvaneapi/internal/json_encode.h"

namespace cloud::transport::halvaneapi {
namespace {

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
    one.Errors.resize(1);
    cases.push_back({"one item with its own message", one,
                     "halvaneapi: Error 400: bad\nMore details:\nReason: required, Message: name is required\n"});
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
    e.Details = {nlohmann::json{{"z", "<a href>&"}, {"a", {1, 2}}}, nlohmann::json("x")};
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
  }
  for (const Case& c : cases) EXPECT_EQ(c.e.String(), c.want) << c.name;
}

// The JSON library's own indented text, with <, > and & escaped as the error texts write them.
std::string LibraryIndented(const nlohmann::json& v) {
  std::string out;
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
  const auto diff = std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first - got.begin();
  return ::testing::AssertionFailure() << "sizes " << got.size() << " and " << want.size() << ", first difference at "
                                       << diff << ": got \"" << got.substr(diff, 60) << "\", want \""
                                       << want.substr(diff, 60) << "\"";
}

TEST(Error, IndentedDetailsAreTheJSONLibrarysForm) {
  const nlohmann::json values[] = {
      nullptr,
      true,
      nlohmann::json::array(),
      nlohmann::json::object(),
      {{"b", nlohmann::json::array()}, {"a", nlohmann::json::object()}, {"c", {{"d", {1, {2, {3}}}}}}},
      {1.5, -0.0, 1e300, std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::int64_t>::min()},
      {"<tag a=\"1\">&amp;</tag>", "tab\tnl\ncr\r\x01\x7f", "caf\xc3\xa9 \xe2\x82\xac", "bad \xff\xfe utf-8"},
      {{"key \"quoted\" <&>", {{"\x02", "x"}}}},
  };
  for (const nlohmann::json& v : values) {
    base::BoundedText text(std::size_t{1} << 20);
    internal::AppendIndentedJSON(v, 2, text);
    EXPECT_EQ(std::move(text).Finish(), LibraryIndented(v)) << v.dump();
  }
}

TEST(Error, DeeplyNestedDetailsAreCutAtTheLimitAndCounted) {
  // 64 arrays nested 200 deep: about 10 KB as compact JSON, over 5 MB indented.
  nlohmann::json deep = nlohmann::json::array();
  for (int i = 0; i < 200; ++i) deep = nlohmann::json::array({deep});
  Error e;
  e.Code = 403;
  e.Message = "denied";
  e.Details.assign(64, deep);
  e.Errors = {{"forbidden", "no"}, {"quota", "out"}};
  const std::string whole = "halvaneapi: Error 403: denied\nDetails:\n" + LibraryIndented(nlohmann::json(e.Details)) +
                            "\n\nMore details:\nReason: forbidden, Message: no\nReason: quota, Message: out\n";
  ASSERT_GT(whole.size(), 5'000'000u);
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
  EXPECT_TRUE(SameText(plain.String(), prefix + std::string(kMaxErrorTextSize - prefix.size(), 'b') +
                                           base::Sprintf("\n... %d more bytes left out",
                                                         kMaxErrorBodySize + prefix.size() - kMaxErrorTextSize)));
  Error message;
  message.Code = 400;
  message.Message = std::string(kMaxErrorTextSize, 'm');
  message.Errors = {{"r", message.Message}};
  const std::string text = message.String();
  EXPECT_TRUE(text.starts_with("halvaneapi: Error 400: mmm")) << text.substr(0, 40);
  // What is left out: as much of the message as the prefix took, and ", r".
  const std::size_t prefix_size = std::string_view("halvaneapi: Error 400: ").size();
  EXPECT_TRUE(text.ends_with(base::Sprintf("m\n... %d more bytes left out", prefix_size + 3)))
      << text.substr(text.size() - 40);
}

TEST(Error, ErrorFormWrapsTheCause) {
  auto e = std::make_shared<Error>();
  e->Code = 500;
  e->Message = "boom";
  const base::Error cause("read: connection reset by peer");
  e->Wrap(cause);
  const base::Error err = AsError(e);
  EXPECT_EQ(err.message(), "halvaneapi: Error 500: boom");
  EXPECT_TRUE(base::Is(err, cause));
  EXPECT_EQ(base::As<Error>(err), e.get());
}

}  // namespace
}  // namespace cloud::transport::halvaneapi
