#include "cloud/platform/url/url.h"

#include <gtest/gtest.h>

namespace cloud::platform::url {
namespace {

TEST(Escape, QueryAndPathTables) {
  struct Case {
    std::string in, query, path;
  } cases[] = {
      {"", "", ""},
      {"abcABC123-_.~", "abcABC123-_.~", "abcABC123-_.~"},
      {"one two", "one+two", "one%20two"},
      {"10%", "10%25", "10%25"},
      {"a/b?c#d", "a%2Fb%3Fc%23d", "a%2Fb%3Fc%23d"},
      {"$&+,:;=@", "%24%26%2B%2C%3A%3B%3D%40", "$&+%2C:%3B=@"},
      {"!*'()", "%21%2A%27%28%29", "%21%2A%27%28%29"},
      {std::string("nul\0", 4), "nul%00", "nul%00"},
      {"\xc3\xa9\xff", "%C3%A9%FF", "%C3%A9%FF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QueryEscape(c.in), c.query) << c.in;
    EXPECT_EQ(PathEscape(c.in), c.path) << c.in;
    EXPECT_EQ(QueryUnescape(c.query).value(), c.in) << c.query;
    EXPECT_EQ(PathUnescape(c.path).value(), c.in) << c.path;
  }
  // "+" is a blank only in a query component.
  EXPECT_EQ(QueryUnescape("a+b").value(), "a b");
  EXPECT_EQ(PathUnescape("a+b").value(), "a+b");
  for (const char* bad : {"%", "%2", "%zz", "a%g1", "%%41"}) {
    auto q = QueryUnescape(bad);
    ASSERT_FALSE(q) << bad;
    EXPECT_TRUE(q.error().message().starts_with("invalid URL escape \"%")) << q.error().message();
    EXPECT_FALSE(PathUnescape(bad)) << bad;
  }
  EXPECT_EQ(QueryUnescape("%zz").error().message(), "invalid URL escape \"%zz\"");
}

TEST(Values, EncodeSortsKeysAndKeepsValueOrder) {
  Values v;
  v.Add("scope", "b a");
  v.Add("grant_type", "urn:ietf:params:oauth:grant-type:jwt-bearer");
  v.Add("scope", "z&y");
  v.Set("assertion", "x=y+z");
  EXPECT_EQ(v.Encode(),
            "assertion=x%3Dy%2Bz&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer"
            "&scope=b+a&scope=z%26y");
  EXPECT_EQ(v.Get("scope"), "b a");
  EXPECT_EQ(v.Get("missing"), "");
  v.Set("scope", "one");
  v.Del("grant_type");
  EXPECT_EQ(v.Encode(), "assertion=x%3Dy%2Bz&scope=one");
  EXPECT_EQ(Values().Encode(), "");
}

TEST(Values, ParseQueryTable) {
  struct Case {
    const char* in;
    const char* encoded;  // of what parsed, "" when nothing
    const char* err;      // "" when none
  } cases[] = {
      {"a=1&b=2", "a=1&b=2", ""},
      {"a=1&a=2&a=banana", "a=1&a=2&a=banana", ""},
      {"ascii=%3Ckey%3A+0x90%3E", "ascii=%3Ckey%3A+0x90%3E", ""},
      {"a", "a=", ""},
      {"a=&b", "a=&b=", ""},
      {"&&a=1&&", "a=1", ""},
      {"a=x=y", "a=x%3Dy", ""},
      {"a=1;b=2", "", "invalid semicolon separator in query"},
      {"a=%zz&b=2", "b=2", "invalid URL escape \"%zz\""},
      {"%g=1&ok=1", "ok=1", "invalid URL escape \"%g\""},
  };
  for (const Case& c : cases) {
    Values v;
    base::Error err = ParseQueryInto(c.in, v);
    EXPECT_EQ(v.Encode(), c.encoded) << c.in;
    EXPECT_EQ(err.message(), c.err) << c.in;
    EXPECT_EQ(static_cast<bool>(ParseQuery(c.in)), std::string(c.err).empty()) << c.in;
  }
  // A form body round-trips through Encode and ParseQuery.
  Values form;
  form.Add("k y", "v&=+%\xc3\xa9");
  EXPECT_EQ(ParseQuery(form.Encode()).value().Get("k y"), "v&=+%\xc3\xa9");
}

TEST(Parse, FieldsAndRoundTrip) {
  struct Case {
    std::string in;
    URL want;
    std::string out;  // String(); "" means the input itself
  };
  auto make = [](std::string scheme, std::string host, std::string path, std::string raw_path,
                 std::string query) {
    URL u;
    u.scheme = std::move(scheme);
    u.host = std::move(host);
    u.path = std::move(path);
    u.raw_path = std::move(raw_path);
    u.raw_query = std::move(query);
    return u;
  };
  std::vector<Case> cases = {
      {"http://www.example.invalid", make("http", "www.example.invalid", "", "", ""), ""},
      {"http://www.example.invalid/", make("http", "www.example.invalid", "/", "", ""), ""},
      {"HTTP://h.invalid/a", make("http", "h.invalid", "/a", "", ""), "http://h.invalid/a"},
      {"http://127.0.0.1:8080/computeMetadata/v1/project/project-id",
       make("http", "127.0.0.1:8080", "/computeMetadata/v1/project/project-id", "", ""), ""},
      // The escaped path is kept as given: "%2F" stays inside one segment.
      {"https://h.invalid/b/dir%2Fobj", make("https", "h.invalid", "/b/dir/obj", "/b/dir%2Fobj", ""), ""},
      // Dot segments are not resolved by parsing.
      {"http://h.invalid/a/../b/./c", make("http", "h.invalid", "/a/../b/./c", "", ""), ""},
      // Escapes that need not be escapes survive too.
      {"http://h.invalid/%41%42", make("http", "h.invalid", "/AB", "/%41%42", ""), ""},
      {"http://h.invalid/a%20b", make("http", "h.invalid", "/a b", "", ""), ""},
      // The raw query is never decoded or re-encoded.
      {"http://h.invalid/p?q=%2F+x&y=a%20b;c", make("http", "h.invalid", "/p", "", "q=%2F+x&y=a%20b;c"), ""},
      {"http://[::1]:9000/x", make("http", "[::1]:9000", "/x", "", ""), ""},
      {"/relative/path?x=1", make("", "", "/relative/path", "", "x=1"), ""},
      {"rel/path", make("", "", "rel/path", "", ""), ""},
      {"//h.invalid/p", make("", "h.invalid", "/p", "", ""), ""},
  };
  for (const Case& c : cases) {
    auto u = Parse(c.in);
    ASSERT_TRUE(u) << c.in << ": " << u.error().message();
    EXPECT_EQ(u->scheme, c.want.scheme) << c.in;
    EXPECT_EQ(u->host, c.want.host) << c.in;
    EXPECT_EQ(u->path, c.want.path) << c.in;
    EXPECT_EQ(u->raw_path, c.want.raw_path) << c.in;
    EXPECT_EQ(u->raw_query, c.want.raw_query) << c.in;
    EXPECT_EQ(u->String(), c.out.empty() ? c.in : c.out) << c.in;
  }

  auto full = Parse("https://user:pa%40ss@h.invalid:443/p?x=1#frag%20ment").value();
  ASSERT_TRUE(full.user);
  EXPECT_EQ(full.user->username, "user");
  EXPECT_EQ(full.user->password.value_or(""), "pa@ss");
  EXPECT_EQ(full.Hostname(), "h.invalid");
  EXPECT_EQ(full.Port(), "443");
  EXPECT_EQ(full.fragment, "frag ment");
  EXPECT_EQ(full.RequestURI(), "/p?x=1");
  EXPECT_EQ(full.String(), "https://user:pa%40ss@h.invalid:443/p?x=1#frag%20ment");
  EXPECT_EQ(Parse("http://[fe80::1%25eth0]:80/").value().Hostname(), "fe80::1%eth0");
  EXPECT_EQ(Parse("mailto:someone@example.invalid").value().opaque, "someone@example.invalid");
  EXPECT_TRUE(Parse("http://h.invalid/?").value().force_query);
  EXPECT_EQ(Parse("http://h.invalid/?").value().String(), "http://h.invalid/?");
  EXPECT_EQ(Parse("http://h.invalid").value().RequestURI(), "/");
  // Found by fuzzing: texts that must come back as they parsed.
  for (const char* in : {"//////", "http:////x", "http://[fe80::1%25eth%D0%A7%250]:80/"}) {
    const std::string text = Parse(in).value().String();
    EXPECT_EQ(Parse(text).value().String(), text) << in;
  }
  EXPECT_EQ(Parse("//////").value().path, "////");

  // A path built in code is escaped only where a path must be.
  URL built = make("https", "h.invalid", "/bucket/a b?c#d/é", "", "");
  EXPECT_EQ(built.String(), "https://h.invalid/bucket/a%20b%3Fc%23d/%C3%A9");
  // A raw path that does not spell the path is ignored.
  built.raw_path = "/other";
  EXPECT_EQ(built.EscapedPath(), "/bucket/a%20b%3Fc%23d/%C3%A9");
  EXPECT_TRUE(built.SetPath("/x/%2F%zz"));
  EXPECT_EQ(built.path, "/bucket/a b?c#d/é");
  ASSERT_FALSE(built.SetPath("/x/%2Fy"));
  EXPECT_EQ(built.path, "/x//y");
  EXPECT_EQ(built.EscapedPath(), "/x/%2Fy");
}

TEST(Parse, Errors) {
  struct Case {
    const char* in;
    const char* err;
  } cases[] = {
      {"http://h.invalid/%zz", "parse \"http://h.invalid/%zz\": invalid URL escape \"%zz\""},
      {"http://h.invalid/a\nb", "parse \"http://h.invalid/a\\nb\": net/url: invalid control character in URL"},
      {"http://h.invalid:port/", "parse \"http://h.invalid:port/\": invalid port \":port\" after host"},
      {"http://[::1/", "parse \"http://[::1/\": missing ']' in host"},
      {"http://h name/", "parse \"http://h name/\": invalid character \" \" in host name"},
      {"http://h%41.invalid/", "parse \"http://h%41.invalid/\": invalid URL escape \"%41\""},
      {":no-scheme", "parse \":no-scheme\": missing protocol scheme"},
      {"a:b/c", nullptr},  // a scheme, not an error
      {"1a:b", "parse \"1a:b\": first path segment in URL cannot contain colon"},
      {"http://us er@h.invalid/", "parse \"http://us er@h.invalid/\": net/url: invalid userinfo"},
  };
  for (const Case& c : cases) {
    auto u = Parse(c.in);
    if (c.err == nullptr) {
      EXPECT_TRUE(u) << c.in;
      continue;
    }
    ASSERT_FALSE(u) << c.in;
    EXPECT_EQ(u.error().message(), c.err);
    const auto* detail = base::As<Error>(u.error());
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->op, "parse");
  }
  // A credential in a URL that does not parse stays out of the error.
  auto bad = Parse("https://h.invalid/%zz?key=s3cret&x=1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message().find("s3cret"), std::string::npos) << bad.error().message();
  EXPECT_FALSE(ParseRequestURI("relative"));
  EXPECT_EQ(ParseRequestURI("/a#b").value().path, "/a#b");
}

// RFC 3986, section 5.4: the normal and abnormal examples against its base URI.
TEST(ResolveReference, Rfc3986Examples) {
  const URL base = Parse("http://a/b/c/d;p?q").value();
  struct Case {
    const char* ref;
    const char* want;
  } cases[] = {
      {"g:h", "g:h"},         {"g", "http://a/b/c/g"},         {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"}, {"/g", "http://a/g"},         {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"}, {"g?y", "http://a/b/c/g?y"}, {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"}, {"g?y#s", "http://a/b/c/g?y#s"}, {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"}, {"g;x?y#s", "http://a/b/c/g;x?y#s"}, {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"}, {"./", "http://a/b/c/"},         {"..", "http://a/b/"},
      {"../", "http://a/b/"}, {"../g", "http://a/b/g"},        {"../..", "http://a/"},
      {"../../", "http://a/"}, {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"}, {"../../../../g", "http://a/g"}, {"/./g", "http://a/g"},
      {"/../g", "http://a/g"}, {"g.", "http://a/b/c/g."},      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."}, {"..g", "http://a/b/c/..g"}, {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"}, {"g/./h", "http://a/b/c/g/h"}, {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"}, {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"}, {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g#s/./x"}, {"g#s/../x", "http://a/b/c/g#s/../x"},
      {"http:g", "http:g"},
  };
  for (const Case& c : cases) {
    auto got = base.Parse(c.ref);
    ASSERT_TRUE(got) << c.ref;
    EXPECT_EQ(got->String(), c.want) << c.ref;
  }
  // Escapes in the reference survive resolution as written.
  EXPECT_EQ(Parse("https://h.invalid/storage/v1/").value().Parse("b/o%2Fx").value().String(),
            "https://h.invalid/storage/v1/b/o%2Fx");
  EXPECT_EQ(Parse("http://h.invalid").value().Parse("x").value().String(), "http://h.invalid/x");
}

TEST(Redact, MasksPasswordsAndCredentialValuesOnly) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"https://h.invalid/p?alt=media&key=AIzaSECRET",
       "https://h.invalid/p?alt=media&key=[redacted]"},
      {"https://u:secret@h.invalid/p", "https://u:[redacted]@h.invalid/p"},
      {"https://u@h.invalid/p", "https://u@h.invalid/p"},
      {"http://h.invalid/t?access_token=a&Subject_Token=b&code_verifier=c&client_secret=d&x=e#f",
       "http://h.invalid/t?access_token=[redacted]&Subject_Token=[redacted]&code_verifier=[redacted]"
       "&client_secret=[redacted]&x=e#f"},
      {"http://h.invalid/t?assertion=jwt&password=p&private_key=k&secret_access_key=s&keys=ok",
       "http://h.invalid/t?assertion=[redacted]&password=[redacted]&private_key=[redacted]"
       "&secret_access_key=[redacted]&keys=ok"},
      {"http://h.invalid/token/path?token", "http://h.invalid/token/path?token"},
      {"no url at all", "no url at all"},
  };
  for (const Case& c : cases) EXPECT_EQ(Redact(c.in), c.want) << c.in;
  EXPECT_EQ(Parse("https://u:pw@h.invalid/?key=k").value().Redacted(), "https://u:[redacted]@h.invalid/?key=[redacted]");
  EXPECT_TRUE(IsCredentialKey("ID_TOKEN"));
  EXPECT_FALSE(IsCredentialKey("tokens"));
}

}  // namespace
}  // namespace cloud::platform::url
