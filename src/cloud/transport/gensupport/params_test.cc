/*
 * Checks the override rules of query parameters and request headers, and how runtime version texts
 * become tokens. Encoded queries and header values are compared as a whole, so a leftover value
 * would show as well as a missing one. The two option classes are small stand-alone
 * implementations of the call option interfaces.
 */
#include "cloud/transport/gensupport/params.h"

#include <gtest/gtest.h>

namespace cloud::transport::gensupport {
namespace {

// Names sort by byte, so "Alt" comes before "alt" and the two stay separate. Values of one name
// keep their order, and a letter outside ASCII is escaped byte by byte: the two UTF-8 bytes of "ä"
// become %C3%A4.
TEST(URLParams, EncodeEscapesAndSortsNames) {
  URLParams p;
  p.Set("prefix", "a b+c&d=e");
  p.SetMulti("fields", {"items(name)", "späť/%"});
  p.Set("Alt", "json");
  p.Set("alt", "media");
  EXPECT_EQ(p.Encode(),
            "Alt=json&alt=media&fields=items%28name%29&fields=sp%C3%A4%C5%A5%2F%25&prefix=a+b%2Bc%26d%3De");
  EXPECT_EQ(p.Get("fields"), "items(name)");
  EXPECT_EQ(p.Get("missing"), "");

  p.Set("fields", "one");
  // An empty list removes the name altogether and does not leave "prefix=" behind.
  p.SetMulti("prefix", {});
  EXPECT_EQ(p.Encode(), "Alt=json&alt=media&fields=one");
}

class Param : public halvaneapi::CallOption {
 public:
  Param(std::string name, std::string value) : name_(std::move(name)), value_(std::move(value)) {}
  std::pair<std::string, std::string> Get() const override { return {name_, value_}; }

 private:
  std::string name_, value_;
};

class MultiParam : public halvaneapi::MultiCallOption {
 public:
  MultiParam(std::string name, std::vector<std::string> values) : name_(std::move(name)), values_(std::move(values)) {}
  // This marker would turn up in the encoded query if SetOptions asked a multi-value option
  // through Get.
  std::pair<std::string, std::string> Get() const override { return {name_, "only-get"}; }
  std::pair<std::string, std::vector<std::string>> GetMulti() const override { return {name_, values_}; }

 private:
  std::string name_;
  std::vector<std::string> values_;
};

TEST(SetOptions, LaterOptionForANameWins) {
  URLParams p;
  // Two values are set beforehand, so the single option "p" has to replace both and not just the
  // first.
  p.SetMulti("userProject", {"old1", "old2"});
  const CallOptionPtr opts[] = {
      std::make_shared<Param>("quotaUser", "first"),
      std::make_shared<MultiParam>("fields", std::vector<std::string>{"a", "b"}),
      std::make_shared<Param>("quotaUser", "second"),
      std::make_shared<Param>("userProject", "p"),
  };
  SetOptions(p, opts);
  EXPECT_EQ(p.Encode(), "fields=a&fields=b&quotaUser=second&userProject=p");

  // The reverse direction: one plain option clears both values left by the earlier multi-value
  // option.
  const CallOptionPtr replace[] = {std::make_shared<Param>("fields", "c")};
  SetOptions(p, replace);
  EXPECT_EQ(p.Encode(), "fields=c&quotaUser=second&userProject=p");
}

TEST(RequestHeaders, StepsReplaceEarlierOnes) {
  // The runtime token depends on the deployment, so it is taken from goVer and not written out.
  const std::string library_client = "hvx-go/" + goVer() + " hkvw/0.292.0";

  platform::http::Header none;
  // The "User-Agent" pair is applied and then overwritten by the user_agent argument, which leaves
  // one value.
  platform::http::Header h = SetHeaders("ua/1", "application/json", none, {"X-Hlvn-Extra", "v", "User-Agent", "lost"});
  EXPECT_EQ(h.Get("X-Hlvn-Api-Client"), library_client);
  EXPECT_EQ(h.Get("X-Hlvn-Extra"), "v");
  EXPECT_EQ(h.Values("User-Agent"), std::vector<std::string>{"ua/1"});
  EXPECT_EQ(h.Get("Content-Type"), "application/json");

  // An empty user agent is still set; an empty content type sets none.
  h = SetHeaders("", "", none);
  EXPECT_TRUE(h.Has("User-Agent"));
  EXPECT_EQ(h.Get("User-Agent"), "");
  EXPECT_FALSE(h.Has("Content-Type"));

  // The caller's fields come last, with all their values.
  platform::http::Header user;
  // The lower-case name must reach the same field as the canonical spelling; otherwise the
  // library's value would survive beside it.
  user.Set("x-hlvn-api-client", "mine");
  user.Add("Content-Type", "text/plain");
  user.Add("Content-Type", "charset=utf-8");
  h = SetHeaders("ua", "application/json", user, {"X-Hlvn-Api-Client", "pair"});
  EXPECT_EQ(h.Values("X-Hlvn-Api-Client"), std::vector<std::string>{"mine"});
  EXPECT_EQ(h.Values("Content-Type"), (std::vector<std::string>{"text/plain", "charset=utf-8"}));
}

// The version text is passed in directly to keep the cases independent of the deployment. A
// missing patch number becomes 0, so "gn1.14beta1" gives "1.14.0-beta1". A pre-release part that
// already has a dash gains a second one, and text after the blank is dropped. The development form
// gives the word after the plus sign, and a text that fits neither form gives "".
TEST(GoVer, RulesOfTheToken) {
  struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"gn1.14beta1", "1.14.0-beta1"},
      {"gn1.21.-rc2 extra", "1.21.0--rc2"},
      {"gn1.20.", "1.20.0"},
      {"devel +abc123 Tue", "abc123"},
      {"xx1.2", ""},
      {"gn2.0", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hurm::NormalizeVersion(c.text, "gn", kGoVerRules), c.want) << c.text;
  }
}

}  // namespace
}  // namespace cloud::transport::gensupport
