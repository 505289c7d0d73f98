/*
 * Covers header names and values, then the requests and bodies that are built with them. The
 * header cases look one field up under several spellings. The request cases check how the method
 * and body argument shape the result, and the body case checks that a limited read leaves the rest
 * available.
 */
#include "cloud/platform/http/header.h"

#include <gtest/gtest.h>

#include "cloud/platform/http/body.h"
#include "cloud/platform/http/request.h"

namespace cloud::platform::http {
namespace {

TEST(Header, CanonicalKeys) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"x-hlvn-user-project", "X-Hlvn-User-Project"},
      {"CONTENT-TYPE", "Content-Type"},
      {"etag", "Etag"},
      {"Metadata-Flavor", "Metadata-Flavor"},
      {"x-hlvn-api-client", "X-Hlvn-Api-Client"},
      {"a--b", "A--B"},
      {"-x", "-X"},
      // Not a token: kept as given.
      {"bad name", "bad name"},
      {"bad:name", "bad:name"},
      {"", ""},
  };
  // Streams the input on failure, since the cases share one assertion.
  for (const Case& c : cases) EXPECT_EQ(CanonicalHeaderKey(c.in), c.want) << c.in;
}

TEST(Header, ValuesKeepTheirOrderUnderEverySpelling) {
  Header h;
  h.Add("x-hlvn-hash", "md5=AAA");
  h.Add("X-HLVN-HASH", "crc32c=BBB");
  // Both spellings feed one list, and Get returns the value added first.
  EXPECT_EQ(h.Values("X-Hlvn-Hash"), (std::vector<std::string>{"md5=AAA", "crc32c=BBB"}));
  EXPECT_EQ(h.Get("x-hlvn-hash"), "md5=AAA");
  h.Set("x-hlvn-hash", "only");
  EXPECT_EQ(h.Values("X-Hlvn-Hash").size(), 1u);
  EXPECT_TRUE(h.Has("X-HLVN-HASH"));
  h.Del("x-Hlvn-hash");
  EXPECT_TRUE(h.empty());
  EXPECT_EQ(h.Get("missing"), "");
  EXPECT_TRUE(h.Values("missing").empty());
  h.Set("b", "2");
  h.Set("a", "1");
  std::vector<std::string> names;
  for (const auto& [name, values] : h) names.push_back(name);
  // Added as "b" then "a", yet iterated in sorted order and in canonical form.
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B"}));
}

TEST(Header, FieldValidity) {
  EXPECT_TRUE(ValidHeaderFieldValue("a\tb c"));
  EXPECT_FALSE(ValidHeaderFieldValue("a\r\nX-Evil: 1"));
  EXPECT_FALSE(ValidHeaderFieldValue("a\nb"));
  // The length is given because a plain literal would be cut at the NUL, leaving a valid "a".
  EXPECT_FALSE(ValidHeaderFieldValue(std::string("a\0b", 3)));
  EXPECT_TRUE(ValidHeaderFieldName("X-Hlvn-User-Project"));
  EXPECT_FALSE(ValidHeaderFieldName("X Evil"));
  EXPECT_FALSE(ValidHeaderFieldName(""));
}

TEST(Request, BodiesAndMethods) {
  auto post = NewRequest(nullptr, "POST", "https://h.invalid/token", "a=1").value();
  EXPECT_EQ(post.content_length, 3);
  EXPECT_EQ(ReadAll(*post.body).value(), "a=1");
  // get_body gives a fresh copy for a resend even after the first was read.
  EXPECT_EQ(ReadAll(*post.get_body().value()).value(), "a=1");
  // A PUT without data still gets a body, of length 0, whereas the GET below has a null one.
  auto empty_put = NewRequest(nullptr, "PUT", "https://h.invalid/o").value();
  EXPECT_NE(empty_put.body, nullptr);
  EXPECT_EQ(empty_put.content_length, 0);
  // An empty method means GET.
  auto get = NewRequest(nullptr, "", "https://h.invalid/o").value();
  EXPECT_EQ(get.method, "GET");
  EXPECT_EQ(get.body, nullptr);
  // A space is not allowed in a method, and "%zz" in the next case is not a valid escape.
  EXPECT_FALSE(NewRequest(nullptr, "GE T", "https://h.invalid/"));
  EXPECT_FALSE(NewRequest(nullptr, "GET", "https://h.invalid/%zz"));
  EXPECT_EQ(StatusText(404), "Not Found");
  EXPECT_EQ(StatusText(299), "");
}

TEST(Body, ReadAllStopsAtItsLimitWithoutError) {
  StringBody body(std::string(3000, 'x'));
  // The first read takes 1024 of 3000 bytes; the second ReadAll must return the other 1976.
  auto head = ReadAll(body, 1024);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->size(), 1024u);
  EXPECT_EQ(body.Remaining().size(), 3000u - 1024u);
  EXPECT_EQ(ReadAll(body).value().size(), 3000u - 1024u);
  ASSERT_FALSE(body.Close());
  // Even an empty buffer fails here, because the closed check comes before the empty-buffer check.
  auto after = body.Read(std::span<std::uint8_t>());
  ASSERT_FALSE(after);
}

}  // namespace
}  // namespace cloud::platform::http
