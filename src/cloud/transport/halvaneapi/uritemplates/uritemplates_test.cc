/*
 * Runs Expand over tables of templates and compares both output forms, or the error text when
 * parsing must fail. The first table shares one set of variables, the second gives each row its
 * own so that escaping and prefix lengths can be probed, and the third fixes which message wins
 * when a term has several faults.
 */
#include "cloud/transport/halvaneapi/uritemplates/uritemplates.h"

#include <gtest/gtest.h>

namespace cloud::transport::halvaneapi::uritemplates {
namespace {

struct Case {
  std::string tmpl;
  std::string escaped;
  std::string unescaped;  // "" when it equals `escaped`
};

// The string-valued examples of RFC 6570, section 3.2, with its variables.
TEST(Expand, StringExamplesOfTheStandard) {
  const Values vars = {{"var", "value"}, {"hello", "Hello World!"}, {"path", "/foo/bar"},
                       {"empty", ""},    {"x", "1024"},             {"y", "768"}};
  // Rows with a blank or a "!" need both forms spelled out, because escaping changes them.
  // "{hello}" turns "!" into "%21", while "{+hello}" lets it pass as a reserved character.
  // "{;hello:5}" cuts to "Hello" before the blank is reached, so its two forms agree.
  const std::vector<Case> cases = {
      {"{var}", "value", ""},
      {"{hello}", "Hello%20World%21", "Hello World!"},
      {"{+var}", "value", ""},
      {"{+hello}", "Hello%20World!", "Hello World!"},
      {"{+path}/here", "/foo/bar/here", ""},
      {"here?ref={+path}", "here?ref=/foo/bar", ""},
      {"X{#var}", "X#value", ""},
      {"X{#hello}", "X#Hello%20World!", "X#Hello World!"},
      {"map?{x,y}", "map?1024,768", ""},
      {"{x,hello,y}", "1024,Hello%20World%21,768", "1024,Hello World!,768"},
      {"{+x,hello,y}", "1024,Hello%20World!,768", "1024,Hello World!,768"},
      {"{+path,x}/here", "/foo/bar,1024/here", ""},
      {"{#x,hello,y}", "#1024,Hello%20World!,768", "#1024,Hello World!,768"},
      {"{#path,x}/here", "#/foo/bar,1024/here", ""},
      {"X{.var}", "X.value", ""},
      {"X{.x,y}", "X.1024.768", ""},
      {"{/var}", "/value", ""},
      {"{/var,x}/here", "/value/1024/here", ""},
      {"{;x,y}", ";x=1024;y=768", ""},
      {"{;x,y,empty}", ";x=1024;y=768;empty", ""},
      {"{?x,y}", "?x=1024&y=768", ""},
      {"{?x,y,empty}", "?x=1024&y=768&empty=", ""},
      {"?fixed=yes{&x}", "?fixed=yes&x=1024", ""},
      {"{&x,y,empty}", "&x=1024&y=768&empty=", ""},
      {"{var:3}", "val", ""},
      {"{var:30}", "value", ""},
      {"{+path:6}/here", "/foo/b/here", ""},
      {"{#path:6}/here", "#/foo/b/here", ""},
      {"X{.var:3}", "X.val", ""},
      {"{/var:1,var}", "/v/value", ""},
      {"{;hello:5}", ";hello=Hello", ""},
      {"{?var:3}", "?var=val", ""},
      {"{&var:3}", "&var=val", ""},
      // Undefined names expand to nothing and take no separator.
      {"{undef}", "", ""},
      {"{?undef,x,undef}", "?x=1024", ""},
      {"a{/undef}b", "ab", ""},
  };
  for (const Case& c : cases) {
    auto got = Expand(c.tmpl, vars);
    // A failed expansion holds no value, so the test must stop here before the result is
    // dereferenced.
    ASSERT_TRUE(got.has_value()) << c.tmpl << ": " << got.error().message();
    EXPECT_EQ(got->escaped, c.escaped) << c.tmpl;
    // An empty third column falls back to the escaped text, so a row whose unescaped form alone is
    // empty cannot be written in this table.
    EXPECT_EQ(got->unescaped, c.unescaped.empty() ? c.escaped : c.unescaped) << c.tmpl;
  }
}

TEST(Expand, EscapingAndPrefixes) {
  // The object row shows why the two forms exist: the slash inside "dir/o" becomes "%2F" when
  // escaped and so stays apart from the template's own slashes, a difference the unescaped form no
  // longer shows.
  const std::vector<std::pair<Values, Case>> cases = {
      {{{"v", "a/b c"}}, {"{v}", "a%2Fb%20c", "a/b c"}},
      {{{"v", "a/b c"}}, {"{+v}", "a/b%20c", "a/b c"}},
      {{{"x", "1"}, {"y", ""}}, {"{?x,y}", "?x=1&y=", ""}},
      {{{"x", "1"}, {"y", ""}}, {"{;x,y}", ";x=1;y", ""}},
      {{{"v", "abcdef"}}, {"{v:3}", "abc", ""}},
      {{{"v", "abcdef"}}, {"{v:10}", "abcdef", ""}},
      {{{"v", "\xC3\xA9"}}, {"{v}", "%C3%A9", "\xC3\xA9"}},
      // A prefix counts bytes, so it may cut a character in two.
      {{{"v", "\xC3\xA9"}}, {"{v:1}", "%C3", "\xC3"}},
      // "%" is always escaped, also where reserved characters pass.
      {{{"v", "50%/x"}}, {"{+v}", "50%25/x", "50%/x"}},
      {{{"v", "a b"}}, {"{v*}", "a%20b", "a b"}},
      {{{"bucket", "b"}, {"object", "dir/o"}},
       {"b/{bucket}/o/{object}", "b/b/o/dir%2Fo", "b/b/o/dir/o"}},
  };
  for (const auto& [vars, c] : cases) {
    auto got = Expand(c.tmpl, vars);
    ASSERT_TRUE(got.has_value()) << c.tmpl << ": " << got.error().message();
    EXPECT_EQ(got->escaped, c.escaped) << c.tmpl;
    EXPECT_EQ(got->unescaped, c.unescaped.empty() ? c.escaped : c.unescaped) << c.tmpl;
  }
}

TEST(Expand, ParseErrors) {
  // The brace rows fail at different steps. "a}b{x}" has a closing brace before any opening one,
  // "{x" has none after it, and "{x}}" has two. "{x,}" gets past the braces and fails on the empty
  // second name, which is why its message ends after the colon.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a}b{x}", "unexpected }"},
      {"{x", "malformed template"},
      {"{x}}", "malformed template"},
      {"{x}{y", "malformed template"},
      {"{}", "malformed template"},
      {"{x-y}", "not a valid name: x-y"},
      {"{x,}", "not a valid name: "},
      {"{%4}", "not a valid name: %4"},
      {"{x:1:2}", "multiple colons in same term"},
      {"{x:3*}", "both explode and prefix modifiers on same term"},
      {"{x:abc}", "strconv.ParseInt: parsing \"abc\": invalid syntax"},
      // A bad name wins over a bad number, and explode with a prefix over both.
      {"{x-y:abc}", "not a valid name: x-y"},
      {"{x-y:3*}", "both explode and prefix modifiers on same term"},
  };
  for (const auto& [tmpl, want] : cases) {
    // Both variables are defined, though parsing fails before any value is looked up.
    auto got = Expand(tmpl, {{"x", "1"}, {"y", "2"}});
    ASSERT_FALSE(got.has_value()) << tmpl;
    EXPECT_EQ(got.error().message(), want) << tmpl;
  }
  // A percent-encoded name is looked up as written, without decoding: the map key has to be
  // "%41b.c_d" and "Ab.c_d" would not match.
  auto encoded = Expand("{%41b.c_d}", {{"%41b.c_d", "v"}});
  ASSERT_TRUE(encoded.has_value());
  EXPECT_EQ(encoded->escaped, "v");
}

}  // namespace
}  // namespace cloud::transport::halvaneapi::uritemplates
