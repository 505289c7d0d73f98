/*
 * Checks the outline against the document parser, and by itself for name look-up and text order.
 * The first test parses each input both ways and walks the two trees side by side; the others
 * compare small inputs with tables of expected results. The inputs outlive their outlines, as
 * local variables or string literals, because an outline only views its text.
 */
#include "cloud/platform/strictjson/outline.h"

#include <gtest/gtest.h>

namespace cloud::platform::strictjson {
namespace {

// Checks that the outline's node holds what the document's value holds, all the way down.
void ExpectSameAsDocument(const Outline::Node& o, const Value& v, const std::string& path) {
  SCOPED_TRACE(path);
  // A mismatch ends this call, since the accessors below require the right kind.
  ASSERT_EQ(o.kind(), v.kind());
  EXPECT_EQ(o.raw(), v.raw());
  switch (v.kind()) {
    case Kind::kString: EXPECT_EQ(o.Text(), v.String()); break;
    case Kind::kBool: EXPECT_EQ(o.Bool(), v.Bool()); break;
    case Kind::kArray: {
      std::size_t i = 0;
      o.ForEachElement([&](const Outline::Node& e) {
        // The assert leaves only the lambda, so the walk goes on, but at(i) is not reached with an
        // index past the end. Too few elements show up in the count check after the walk.
        ASSERT_LT(i, v.size());
        ExpectSameAsDocument(e, v.at(i), path + "[" + std::to_string(i) + "]");
        ++i;
      });
      EXPECT_EQ(i, v.size());
      break;
    }
    case Kind::kObject: {
      std::size_t i = 0;
      o.ForEachMember([&](const Outline::Node& name, const Outline::Node& value) {
        ASSERT_LT(i, v.size());
        EXPECT_EQ(name.kind(), Kind::kString);
        EXPECT_EQ(name.Text(), v.name(i));
        ExpectSameAsDocument(value, v.member(i), path + "." + v.name(i));
        ++i;
      });
      EXPECT_EQ(i, v.size());
      break;
    }
    // Null and numbers have nothing more to compare than the kind and raw bytes checked above.
    default: break;
  }
}

TEST(OutlineTest, HoldsWhatTheDocumentHolds) {
  // With kMaxDepth at 256 this is 254 arrays around a 7. The input that uses it adds one more
  // level and places values after it, so the walk must also step over a deep value.
  std::string deep = std::string(kMaxDepth - 2, '[') + "7" + std::string(kMaxDepth - 2, ']');
  const std::string inputs[] = {
      "0",
      R"( "a\"b\\c\u00e9\ud83d\ude00\ud800" )",
      "[]",
      "{}",
      R"([[], {}, [[]], 1, [2, [3]], 4])",
      R"({"a": {"b": [1, {"c": []}], "d": "x"}, "a": null, "": true, "e\u0301": false, "n": -1.5e3})",
      "[" + deep + ", \"after the deep one\", " + deep + "]",
      " \t\r\n[ 1 , \"2\" ,\n{ \"k\" : [ ] } ] \n",
  };
  for (const std::string& input : inputs) {
    auto outline = Outline::Parse(input);
    ASSERT_TRUE(outline) << input << ": " << outline.error().message();
    auto doc = Document::Parse(input);
    ASSERT_TRUE(doc);
    ExpectSameAsDocument(outline->root(), doc->root(), input.substr(0, 40));
  }
}

TEST(OutlineTest, FindFoldPrefersTheLastExactName) {
  const std::string input = R"({"Type":"upper","TYPE":"shout","t\u0079pe":"escaped","k":1,"k":2})";
  auto outline = Outline::Parse(input);
  ASSERT_TRUE(outline);
  const Outline::Node root = outline->root();
  struct Case {
    std::string name;
    std::optional<std::string> raw;
  };
  const Case cases[] = {
      {"Type", R"("upper")"},     // an exact match wins over later folded ones
      {"type", R"("escaped")"},   // an escaped name matches by its decoded text
      {"TyPe", R"("escaped")"},   // no exact match: the last that folds to it
      {"k", "2"},                 // a repeated name: the last one
      {"missing", std::nullopt},
  };
  for (const Case& c : cases) {
    auto v = root.FindFold(c.name);
    // Stops on a mismatch, so that c.raw holds a value whenever v does.
    ASSERT_EQ(v.has_value(), c.raw.has_value()) << c.name;
    if (v) {
      EXPECT_EQ(v->raw(), *c.raw) << c.name;
    }
  }
  auto array = Outline::Parse(R"([{"k":1}])");
  ASSERT_TRUE(array);
  // The look-up does not descend: the array's element has a "k", but the array itself is no
  // object.
  EXPECT_FALSE(array->root().FindFold("k"));
}

TEST(OutlineTest, TextsCompareByTheirDecodedBytes) {
  struct Case {
    const char *a, *b;
    int sign;
  };
  const Case cases[] = {
      {R"("a")", R"("b")", -1},
      {R"("ab")", R"("a")", 1},
      {R"("\u0061")", R"("a")", 0},
      {R"("\u0062")", R"("a")", 1},
      {"\"\xc3\xa9\"", R"("z")", 1},  // bytes above 0x7f order after ASCII, as in std::string
      {R"("\u00e9")", R"("z")", 1},
      {R"("")", R"("\u0000")", -1},
  };
  for (const Case& c : cases) {
    const std::string input = std::string("[") + c.a + "," + c.b + "]";
    auto outline = Outline::Parse(input);
    ASSERT_TRUE(outline) << input;
    std::vector<Outline::Node> nodes;
    outline->root().ForEachElement([&](const Outline::Node& n) { nodes.push_back(n); });
    ASSERT_EQ(nodes.size(), 2u);
    const int got = nodes[0].CompareText(nodes[1]);
    // Only the sign of the comparison is specified, so the result is reduced to it: a result of 5
    // gives 1 - 0 = 1.
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << input;
    // Equality must agree with a comparison of zero, also when only one side is escaped.
    EXPECT_EQ(nodes[0].TextEquals(nodes[1].Text()), c.sign == 0) << input;
  }
}

}  // namespace
}  // namespace cloud::platform::strictjson
