/*
 * Checks the JSON reader from the outside: text goes in, and field values or error messages come
 * out. The reading tests run a chain of Reader getters over a parsed root and compare the results
 * with preset fields, so a field that was wrongly touched shows up as well as one that was wrongly
 * read. Malformed input goes through Document and Outline side by side, and the two must give the
 * same message. The closing tests convert documents to nlohmann values and write them back out.
 * Error wording and byte offsets are compared literally, so changing either means changing the
 * tables here.
 */
#include "cloud/platform/strictjson/strictjson.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cloud/platform/strictjson/outline.h"

namespace cloud::platform::strictjson {
namespace {

// Gives the caller a usable document even when the text does not parse: the failure is recorded
// without ending the test, and the document for "null" stands in, so the assertions that follow
// still have a root to work on.
Document MustParse(std::string_view text) {
  auto doc = Document::Parse(text);
  EXPECT_TRUE(doc) << text << ": " << doc.error().message();
  if (!doc) return std::move(Document::Parse("null").value());
  return std::move(*doc);
}

// Every default differs from what zero-initialising would give, except the empty optional and the
// false presence flag. A getter that cleared a field on null or absence, instead of leaving it
// alone, would therefore be caught.
struct Record {
  std::string text = "unset";
  bool flag = true;
  std::optional<bool> success;
  std::int64_t count = 7;
  std::int32_t small = 7;
  std::uint16_t port = 7;
  double ratio = 0.5;
  std::vector<std::string> list = {"unset"};
  std::map<std::string, std::string> headers = {{"unset", "x"}};
  std::string raw = "unset";
  bool nested_present = false;
  int nested_millis = 7;
};

// Puts parse errors and member errors in one result: a text that does not parse returns before any
// getter runs and leaves r as it was. Otherwise the result is what the chain of getters left in
// the reader, empty when all of them succeeded.
base::Error ReadRecord(std::string_view text, Record& r) {
  auto doc = Document::Parse(text);
  if (!doc) return doc.error();
  Reader reader(doc->root());
  reader.String("text", r.text)
      .Bool("flag", r.flag)
      .Bool("success", r.success)
      .Int("count", r.count)
      .Int("small", r.small)
      .Int("port", r.port)
      .Double("ratio", r.ratio)
      .Strings("list", r.list)
      .StringMap("headers", r.headers)
      .Raw("raw", r.raw)
      .Object(
          "nested", [&](Reader& n) { n.Int("timeout_millis", r.nested_millis); }, &r.nested_present);
  return reader.Err();
}

TEST(StrictJSONTest, NullAndAbsentMembersLeaveFieldsUnchanged) {
  // Three ways of saying nothing: no members, a null root, and each member explicitly null. The
  // last text also holds an unknown member with nested content, which must be passed over without
  // an error.
  for (const char* text :
       {"{}", "null",
        R"({"text":null,"flag":null,"success":null,"count":null,"small":null,"port":null,"ratio":null,
            "list":null,"headers":null,"raw":null,"nested":null,"unknown":[1,{"x":2}]})"}) {
    SCOPED_TRACE(text);
    Record r;
    ASSERT_FALSE(ReadRecord(text, r));
    const Record fresh;
    EXPECT_EQ(r.text, fresh.text);
    EXPECT_TRUE(r.flag);
    EXPECT_FALSE(r.success.has_value());
    EXPECT_EQ(r.count, 7);
    EXPECT_EQ(r.small, 7);
    EXPECT_EQ(r.port, 7);
    EXPECT_EQ(r.ratio, 0.5);
    EXPECT_EQ(r.list, fresh.list);
    EXPECT_EQ(r.headers, fresh.headers);
    EXPECT_EQ(r.raw, "unset");
    // A null object counts as missing, so the presence flag stays false just as it does for an
    // absent one.
    EXPECT_FALSE(r.nested_present);
  }
}

TEST(StrictJSONTest, TypedMembersAreRead) {
  Record r;
  ASSERT_FALSE(ReadRecord(R"({"text":"caf\u00e9 \ud83d\ude00","flag":false,"success":false,
      "count":-9223372036854775808,"small":2147483647,"port":65535,"ratio":-1.5e-3,
      "list":["a",null,"c"],"headers":{"X-A":"1","X-B":null},"raw":  {"a" : [1, 2]} ,
      "nested":{"timeout_millis":5000}})",
                          r));
  // The surrogate pair joins into one code point: 0x10000 + (0xD83D - 0xD800) * 0x400 + (0xDE00 -
  // 0xDC00) = 0x1F600, which takes four bytes in UTF-8. Decoding each half by itself would give
  // two invalid sequences.
  EXPECT_EQ(r.text, "caf\xc3\xa9 \xf0\x9f\x98\x80");
  EXPECT_FALSE(r.flag);
  // Compared as an optional, because a present false must stay distinct from a member that was
  // never there.
  EXPECT_EQ(r.success, std::optional<bool>(false));
  EXPECT_EQ(r.count, INT64_MIN);
  EXPECT_EQ(r.small, INT32_MAX);
  EXPECT_EQ(r.port, 65535);
  EXPECT_DOUBLE_EQ(r.ratio, -0.0015);
  // Inside a list or a map, null becomes an empty string and keeps its place or its key, unlike a
  // null member, which leaves its field alone.
  EXPECT_EQ(r.list, (std::vector<std::string>{"a", "", "c"}));
  EXPECT_EQ(r.headers, (std::map<std::string, std::string>{{"X-A", "1"}, {"X-B", ""}}));
  // The slice starts at the opening brace and stops at the closing one: the blanks around the
  // value are dropped, those inside it stay.
  EXPECT_EQ(r.raw, R"({"a" : [1, 2]})");
  EXPECT_TRUE(r.nested_present);
  EXPECT_EQ(r.nested_millis, 5000);
}

TEST(StrictJSONTest, WrongTypesAreErrorsNamingTheMember) {
  struct Case {
    std::string doc, error;
  };
  // Integers are judged by spelling as well as by value: 1e3 and 3600.0 are whole numbers, yet
  // both are refused for an integer field. The range rows sit one past each limit, such as 65536
  // for uint16. Errors inside containers name the path to the element, as in list[1], headers.a or
  // nested.timeout_millis.
  const Case cases[] = {
      {R"({"count":"3600"})", R"(json: cannot unmarshal string into member "count" of type int64)"},
      {R"({"count":36.5})", R"(json: cannot unmarshal number 36.5 into member "count" of type int64)"},
      {R"({"count":1e3})", R"(json: cannot unmarshal number 1e3 into member "count" of type int64)"},
      {R"({"count":3600.0})", R"(json: cannot unmarshal number 3600.0 into member "count" of type int64)"},
      {R"({"count":9223372036854775808})", "number 9223372036854775808 into member \"count\" of type int64"},
      {R"({"small":2147483648})", "number 2147483648 into member \"small\" of type int32"},
      {R"({"port":-1})", "number -1 into member \"port\" of type uint16"},
      {R"({"port":65536})", "number 65536 into member \"port\" of type uint16"},
      {R"({"ratio":1e400})", "number 1e400 into member \"ratio\" of type float64"},
      {R"({"ratio":"0.5"})", "cannot unmarshal string into member \"ratio\" of type float64"},
      {R"({"text":5})", "cannot unmarshal number 5 into member \"text\" of type string"},
      {R"({"text":["a"]})", "cannot unmarshal array into member \"text\" of type string"},
      {R"({"flag":"true"})", "cannot unmarshal string into member \"flag\" of type bool"},
      {R"({"success":1})", "cannot unmarshal number 1 into member \"success\" of type bool"},
      {R"({"list":"a"})", "cannot unmarshal string into member \"list\" of type []string"},
      {R"({"list":["a",2]})", "cannot unmarshal number 2 into member \"list[1]\" of type string"},
      {R"({"headers":{"a":true}})", "cannot unmarshal bool into member \"headers.a\" of type string"},
      {R"({"nested":[]})", "cannot unmarshal array into member \"nested\" of type object"},
      {R"({"nested":{"timeout_millis":"5000"}})",
       "cannot unmarshal string into member \"nested.timeout_millis\" of type int32"},
      {R"([1])", "json: cannot unmarshal array into value of type object"},
      {R"("x")", "json: cannot unmarshal string into value of type object"},
  };
  for (const auto& c : cases) {
    Record r;
    base::Error err = ReadRecord(c.doc, r);
    ASSERT_TRUE(err) << c.doc;
    // A substring match, which lets a row give only the part of the message it is about.
    EXPECT_NE(err.message().find(c.error), std::string::npos) << c.doc << ": " << err.message();
  }
}

// 64-bit values arrive as numbers or as decimal texts; anything else in a text is a type error.
TEST(StrictJSONTest, SixtyFourBitIntegersFromNumbersOrTexts) {
  struct Case {
    std::string doc;
    // The defaults equal the starting values of i and u in the loop below, so a row that expects
    // an error also expects both variables to be left untouched.
    std::int64_t i = 7;
    std::uint64_t u = 7;
    std::string error{};
  };
  // A text must be a plain decimal that fits: a leading plus, a blank, a fraction or an empty text
  // is refused, and so is "-0" for the unsigned getter. A text that is out of range is reported as
  // a string of the wrong type, without quoting its digits, while a bad number is quoted.
  const Case cases[] = {
      {R"({"i":"-9223372036854775808","u":"18446744073709551615"})", INT64_MIN, UINT64_MAX},
      {R"({"i":42,"u":0})", 42, 0},
      {R"({"i":null,"u":"0"})", 7, 0},
      {R"({"i":""})", 7, 7, R"(cannot unmarshal string into member "i" of type int64)"},
      {R"({"i":"+1"})", 7, 7, R"(cannot unmarshal string into member "i" of type int64)"},
      {R"({"i":" 1"})", 7, 7, R"(cannot unmarshal string into member "i" of type int64)"},
      {R"({"i":"1.0"})", 7, 7, R"(cannot unmarshal string into member "i" of type int64)"},
      {R"({"i":"9223372036854775808"})", 7, 7, R"(cannot unmarshal string into member "i" of type int64)"},
      {R"({"i":1.5})", 7, 7, R"(cannot unmarshal number 1.5 into member "i" of type int64)"},
      {R"({"i":true})", 7, 7, R"(cannot unmarshal bool into member "i" of type int64)"},
      {R"({"u":"-0"})", 7, 7, R"(cannot unmarshal string into member "u" of type uint64)"},
      {R"({"u":-1})", 7, 7, R"(cannot unmarshal number -1 into member "u" of type uint64)"},
  };
  for (const auto& c : cases) {
    Document doc = MustParse(c.doc);
    std::int64_t i = 7;
    std::uint64_t u = 7;
    Reader r(doc.root());
    // Both getters run for every row. Where a row leaves out one of the members, that variable
    // keeps its 7.
    r.Int64Text("i", i).Uint64Text("u", u);
    if (c.error.empty()) {
      EXPECT_FALSE(r.Err()) << c.doc << ": " << r.Err().message();
    } else {
      EXPECT_NE(r.Err().message().find(c.error), std::string::npos) << c.doc << ": " << r.Err().message();
    }
    // Checked on success and failure alike, so a getter that stored a partial result before
    // reporting its error would fail here.
    EXPECT_EQ(i, c.i) << c.doc;
    EXPECT_EQ(u, c.u) << c.doc;
  }
}

TEST(StrictJSONTest, TheFirstErrorStopsTheGetters) {
  Record r;
  // The text and count members are both wrong, and the error must name the first one read. The
  // flag member is valid, so only the earlier error can keep it from being stored.
  base::Error err = ReadRecord(R"({"text":1,"count":"x","flag":false})", r);
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("\"text\""), std::string::npos);
  EXPECT_TRUE(r.flag);  // read after the error: left alone
}

TEST(StrictJSONTest, RawMembersAreTheirInputSlices) {
  const std::string inner =
      R"({ "type": "service_account", "private_key": "-----BEGIN\nKEY-----\n", "x-unknown": {"deep": [1.50, "\u00E9", null]} })";
  // Blanks surround both the whole document and the inner object, so a slice that took in too much
  // at either end would not compare equal.
  const std::string text = "\n {\"delegates\": [], \"source_credentials\":  " + inner + " ,\"n\":1.250e+02 }\t";
  Document doc = MustParse(text);
  auto src = doc.root().Find("source_credentials");
  ASSERT_TRUE(src);
  EXPECT_EQ(src->raw(), inner);  // byte for byte: escapes, blanks, number spellings and unknown keys kept
  // Two bytes, the newline and the blank, come before the opening brace and one tab follows the
  // closing one. The root slice therefore starts at 2 and is three bytes shorter than the text.
  EXPECT_EQ(doc.root().raw(), text.substr(2, text.size() - 3));
  EXPECT_EQ(doc.root().Find("n")->raw(), "1.250e+02");
  // The slice of a string keeps its quotes and its escape undecoded, down to the upper-case hex
  // digits.
  EXPECT_EQ(src->Find("x-unknown")->Find("deep")->at(1).raw(), "\"\\u00E9\"");
  std::string raw;
  ASSERT_FALSE(Reader(doc.root()).Raw("source_credentials", raw).Err());
  EXPECT_EQ(raw, inner);
}

TEST(StrictJSONTest, MemberNamesMatchExactlyUnlessAskedOtherwise) {
  // No member is spelled exactly "type", so the default lookup finds nothing and the string keeps
  // "none"; only the folding lookup may match one of the two variants.
  Document doc = MustParse(R"({"Type":"upper","TYPE":"shout","token_uri":"first","token_uri":"last"})");
  std::string type = "none", uri;
  ASSERT_FALSE(Reader(doc.root()).String("type", type).String("token_uri", uri).Err());
  EXPECT_EQ(type, "none");
  EXPECT_EQ(uri, "last");  // a repeated name: the last occurrence counts

  ASSERT_FALSE(Reader(doc.root()).CaseInsensitive().String("type", type).Err());
  EXPECT_EQ(type, "shout");  // no exact match: the last one that folds to it
  ASSERT_FALSE(Reader(doc.root()).CaseInsensitive().String("Type", type).Err());
  EXPECT_EQ(type, "upper");  // an exact match wins over folded ones
}

TEST(StrictJSONTest, MalformedInputIsRefused) {
  struct Case {
    std::string input, error;
  };
  // Exactly kMaxDepth nested arrays are still accepted and one more is refused, so the pair fixes
  // the limit from both sides.
  std::string deep_ok = std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']');
  std::string too_deep = std::string(kMaxDepth + 1, '[') + std::string(kMaxDepth + 1, ']');
  std::string deep_objects;
  // The loop runs kMaxDepth + 1 times and the same number of braces closes it, so that depth is
  // the only thing wrong with this text. Each level takes five bytes, which is why its row checks
  // the message without the offset that applies to the arrays.
  for (int i = 0; i <= kMaxDepth; ++i) deep_objects += "{\"a\":";
  deep_objects += "1" + std::string(kMaxDepth + 1, '}');
  // Offsets count bytes from zero and point at the offending byte: in the object with a trailing
  // comma the closing brace is byte 7. Input that stops too early is reported as an unexpected end
  // instead, even in the middle of a number or a literal.
  const Case cases[] = {
      {"", "unexpected end of JSON input"},
      {"   ", "unexpected end of JSON input"},
      {R"({"a":1)", "unexpected end of JSON input"},
      {R"({"a":"b)", "unexpected end of JSON input"},
      {R"({"a":1,})", "looking for beginning of object key string at offset 7"},
      {"[1,]", "looking for beginning of value at offset 3"},
      {"{} {}", "after top-level value at offset 3"},
      {"01", "after top-level value at offset 1"},
      {"+1", "looking for beginning of value"},
      {"-", "unexpected end of JSON input"},
      {"1.", "unexpected end of JSON input"},
      {"1.e5", "after decimal point"},
      {"1e", "unexpected end of JSON input"},
      {"NaN", "looking for beginning of value"},
      {"tru", "unexpected end of JSON input"},
      {"nul1", "in literal null"},
      {"{'a':1}", "looking for beginning of object key string"},
      {"\"a\tb\"", "in string literal at offset 2"},
      {R"("\x")", "in string escape code"},
      {R"("\u12G4")", "in \\u hexadecimal character escape"},
      {"\"caf\xe9\"", "invalid UTF-8 in string at offset 4"},
      {"\"\xed\xa0\x80\"", "invalid UTF-8 in string at offset 1"},  // an encoded surrogate
      {"\"\xc0\xaf\"", "invalid UTF-8 in string at offset 1"},      // an overlong form
      {"\xef\xbb\xbf{}", "looking for beginning of value at offset 0"},
      {too_deep, "nesting deeper than 256 levels at offset 256"},
      {deep_objects, "nesting deeper than 256 levels"},
  };
  for (const auto& c : cases) {
    auto doc = Document::Parse(c.input);
    ASSERT_FALSE(doc) << c.input;
    EXPECT_NE(doc.error().message().find(c.error), std::string::npos) << c.input << ": " << doc.error().message();
    // Searching backwards from position 0 can only match at the very start, which makes this a
    // prefix test.
    EXPECT_EQ(doc.error().message().rfind("json: ", 0), 0u);
    // Callers tell a document that nests too deep from one that is no JSON.
    EXPECT_EQ(base::Is(doc.error(), kErrTooDeep), c.input == too_deep || c.input == deep_objects) << c.input;
    // The outline refuses the same inputs with the same errors.
    auto outline = Outline::Parse(c.input);
    ASSERT_FALSE(outline) << c.input;
    EXPECT_EQ(outline.error().message(), doc.error().message());
    EXPECT_EQ(base::Is(outline.error(), kErrTooDeep), base::Is(doc.error(), kErrTooDeep)) << c.input;
  }
  EXPECT_TRUE(Document::Parse(deep_ok));
  EXPECT_TRUE(Outline::Parse(deep_ok));
}

TEST(StrictJSONTest, LoneSurrogateEscapesBecomeTheReplacementCharacter) {
  // In order: a high half alone, a low half followed by a letter, a high half followed by an
  // escape that is no low half, and a valid pair for contrast.
  Document doc = MustParse(R"(["\ud800", "\udc00x", "\ud800\u0041", "\ud83d\ude00"])");
  EXPECT_EQ(doc.root().at(0).String(), "\xef\xbf\xbd");
  EXPECT_EQ(doc.root().at(1).String(), "\xef\xbf\xbdx");
  // The escape after the unpaired half is still decoded by itself rather than swallowed with it.
  // The literal is split because A is a hex digit and would otherwise extend the \xbd escape.
  EXPECT_EQ(doc.root().at(2).String(), "\xef\xbf\xbd" "A");
  EXPECT_EQ(doc.root().at(3).String(), "\xf0\x9f\x98\x80");
}

TEST(StrictJSONTest, GenericValuesKeepOrderAndNumberKinds) {
  // The numbers cover the kinds kept apart: one above the int64 range, a negative integer, a
  // fraction and one too large for a double.
  auto j = ParseToJSON(R"({"z":1,"a":[18446744073709551615,-5,2.5,1e400],"m":{"k":"v","k":"w"},"n":null})");
  ASSERT_TRUE(j) << j.error().message();
  ASSERT_TRUE(j->is_object());
  EXPECT_EQ(j->begin().key(), "z");
  EXPECT_TRUE((*j)["a"][0].is_number_unsigned());
  EXPECT_EQ((*j)["a"][0].get<std::uint64_t>(), UINT64_MAX);
  EXPECT_TRUE((*j)["a"][1].is_number_integer());
  EXPECT_TRUE((*j)["a"][2].is_number_float());
  EXPECT_EQ((*j)["m"]["k"], "w");
  // Members keep their input order, the repeated name k is written once with its last value, and
  // 1e400 comes out as null, since JSON has no spelling for infinity.
  EXPECT_EQ(Write(*j), R"({"z":1,"a":[18446744073709551615,-5,2.5,null],"m":{"k":"w"},"n":null})");
  EXPECT_FALSE(ParseToJSON("{"));

  // The sorted form holds the same values, members in name order.
  auto doc = Document::Parse(R"({"z":1,"a":[18446744073709551615,-5,2.5],"m":{"k":"v","k":"w"},"n":null})");
  ASSERT_TRUE(doc);
  // The plain nlohmann::json type stores its members in a std::map, which is what puts them in
  // name order; the ordered_json type used elsewhere keeps insertion order.
  const nlohmann::json sorted = ToSortedJSON(doc->root());
  EXPECT_EQ(sorted.dump(), R"({"a":[18446744073709551615,-5,2.5],"m":{"k":"w"},"n":null,"z":1})");
  EXPECT_TRUE(sorted["a"][0].is_number_unsigned());
}

TEST(StrictJSONTest, WritingKeepsOrderWithoutHTMLEscapes) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["url"] = "https://a.invalid/?a=1&b=<2>";
  j["alg"] = "RS256";
  // The byte 0xff can never occur in UTF-8. By default the library's dump throws on it, whereas
  // Write must put the replacement character in its place.
  j["bad"] = std::string("x\xff" "y");
  j["quote"] = "\"\\\n\x01";
  j["nested"] = {{"b", 1}, {"a", true}};
  EXPECT_EQ(Write(j), "{\"url\":\"https://a.invalid/?a=1&b=<2>\",\"alg\":\"RS256\",\"bad\":\"x\xef\xbf\xbdy\","
                      "\"quote\":\"\\\"\\\\\\n\\u0001\",\"nested\":{\"b\":1,\"a\":true}}");
}

}  // namespace
}  // namespace cloud::platform::strictjson
