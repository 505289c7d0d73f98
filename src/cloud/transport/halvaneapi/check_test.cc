#include <gtest/gtest.h>

#include "cloud/platform/http/body.h"
#include "cloud/platform/http/request.h"
#include "cloud/platform/http/transport.h"
#include "cloud/platform/url/url.h"
#include "cloud/testing/loopback_server.h"
#include "cloud/transport/halvaneapi/error.h"
#include "cloud/transport/halvaneapi/halvaneapi.h"

namespace cloud::transport::halvaneapi {
namespace {

namespace http = platform::http;

http::Response MakeResponse(int code, std::string body = "") {
  http::Response res;
  res.status_code = code;
  res.header.Set("Content-Type", "application/json");
  res.header.Add("X-Hlvn-Trace", "t1");
  res.body = std::make_unique<http::StringBody>(std::move(body));
  return res;
}

// The Error of a failed check; fails the test when there is none.
const Error& ErrorOf(const base::Error& err) {
  const Error* e = base::As<Error>(err);
  EXPECT_NE(e, nullptr) << err.message();
  static const Error kNone;
  return e != nullptr ? *e : kNone;
}

TEST(CheckResponseWithBody, SuccessIsNoError) {
  for (const int code : {200, 204, 299}) {
    EXPECT_FALSE(CheckResponseWithBody(MakeResponse(code), "{\"error\": {\"code\": 500}}")) << code;
  }
}

TEST(CheckResponseWithBody, ErrorReplies) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    int code;
    std::string message;
    std::vector<ErrorItem> errors;
    std::size_t details = 0;
    std::optional<std::string> kept_body = std::nullopt;  // when not the body itself
  };
  const std::vector<Case> cases = {
      {"full reply", 403,
       R"({"error": {"code": 403, "message": "denied", "errors": [{"reason": "forbidden", "message": "denied",
          "domain": "global"}], "details": [{"@type": "t/x.Y"}, 3], "status": "PERMISSION_DENIED"}})",
       403, "denied", {{"forbidden", "denied"}}, 2},
      {"code 0 takes the response's", 503, R"({"error": {"code": 0, "message": "later"}})", 503, "later", {}},
      {"no code either", 429, R"({"error": {"message": "slow"}})", 429, "slow", {}},
      {"the body's code wins", 400, R"({"error": {"code": 409, "message": "m"}})", 409, "m", {}},
      {"names in any case", 400, R"({"ERROR": {"Code": 400, "MESSAGE": "m", "Errors": [{"Reason": "r"}]}})", 400,
       "m", {{"r", ""}}},
      {"array of two wrappers: the first", 404,
       R"([{"error": {"code": 404, "message": "first"}}, {"error": {"code": 410, "message": "second"}}])", 404,
       "first", {}},
      {"no error member", 500, R"({"message": "not inside"})", 500, "", {}},
      {"not JSON", 502, "<html>bad gateway</html>", 502, "", {}},
      {"empty body", 404, "", 404, "", {}},
      {"a code that is text", 400, R"({"error": {"code": "400", "message": "m"}})", 400, "", {}},
      {"an empty array", 400, "[]", 400, "", {}},
      {"a fraction for the code", 400, R"({"error": {"code": 400.0, "message": "m"}})", 400, "", {}},
      {"a code beyond an int", 400, R"({"error": {"code": 4294967696, "message": "m"}})", 400, "", {}},
      {"details that are no list", 400, R"({"error": {"message": "m", "details": {"a": 1}}})", 400, "", {}},
      {"an item that is no object", 400, R"({"error": {"message": "m", "errors": [{"reason": "r"}, 7]}})", 400, "",
       {}},
      {"a reason that is no text", 400, R"({"error": {"message": "m", "errors": [{"reason": 7}]}})", 400, "", {}},
      {"null members are absent", 400,
       R"({"error": {"code": null, "message": "m", "details": null, "errors": [null, {"reason": null}]}})", 400, "m",
       {{"", ""}, {"", ""}}},
      {"an exact name before a folded one", 400,
       R"({"error": {"Message": "folded", "message": "exact", "MESSAGE": "last folded"}})", 400, "exact", {}},
      {"a repeated name: the last", 400, R"({"error": {"message": "first", "message": "last"}})", 400, "last", {}},
      {"the details of a reply nested deep", 400,
       R"({"error": {"message": "m", "details": [[[[{"b": 1, "a": [{}]}]]], "x", {"c": {"d": {"e": []}}}]}})", 400,
       "m", {}, 3},
      // Masked once: masking the masked text again would take the first "-----BEGIN " too.
      {"a key-like run in a body that is no reply", 500,
       "-----BEGIN -----BEGIN PRIVATE KEY-----END -----PRIVATE KEY-----", 500, "", {}, 0,
       "-----BEGIN [redacted]PRIVATE KEY-----"},
  };
  for (const Case& c : cases) {
    const http::Response res = MakeResponse(c.status);
    const base::Error err = CheckResponseWithBody(res, c.body);
    ASSERT_TRUE(err) << c.name;
    const Error& e = ErrorOf(err);
    EXPECT_EQ(e.Code, c.code) << c.name;
    EXPECT_EQ(e.Message, c.message) << c.name;
    EXPECT_EQ(e.Body, c.kept_body.value_or(c.body)) << c.name;
    EXPECT_EQ(e.Header, res.header) << c.name;
    ASSERT_EQ(e.Errors.size(), c.errors.size()) << c.name;
    for (std::size_t i = 0; i < c.errors.size(); ++i) {
      EXPECT_EQ(e.Errors[i].Reason, c.errors[i].Reason) << c.name;
      EXPECT_EQ(e.Errors[i].Message, c.errors[i].Message) << c.name;
    }
    EXPECT_EQ(e.Details.size(), c.details) << c.name;
    EXPECT_EQ(err.message(), e.String()) << c.name;
  }
}

// A body that ends in a failure after some bytes.
class FailingBody final : public http::Body {
 public:
  explicit FailingBody(std::string data) : data_(std::move(data)) {}
  base::Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
    ++reads;
    if (data_.empty()) return base::Fail(base::Error("read: connection reset by peer"));
    const std::size_t n = std::min(buf.size(), data_.size());
    std::copy_n(data_.begin(), n, buf.begin());
    data_.erase(0, n);
    return n;
  }
  base::Error Close() override {
    closed = true;
    return {};
  }
  int reads = 0;
  bool closed = false;

 private:
  std::string data_;
};

TEST(CheckResponse, ReadsTheBodyAndKeepsWhatAFailedReadGave) {
  http::Response ok = MakeResponse(201, "created");
  EXPECT_FALSE(CheckResponse(ok));

  http::Response res = MakeResponse(404, R"({"error": {"code": 404, "message": "gone"}})");
  EXPECT_EQ(CheckResponse(res).message(), "halvaneapi: Error 404: gone");

  http::Response cut = MakeResponse(500);
  cut.body = std::make_unique<FailingBody>(R"({"error": {"code": 500, "message": "m"}})");
  const base::Error cut_err = CheckResponse(cut);
  const Error& e = ErrorOf(cut_err);
  EXPECT_EQ(e.Code, 500);
  EXPECT_EQ(e.Message, "");
  EXPECT_EQ(e.Body, R"({"error": {"code": 500, "message": "m"}})");

  http::Response media = MakeResponse(416);
  media.body = std::make_unique<FailingBody>(R"({"error": {"code": 416, "message": "m"}})");
  const base::Error media_err = CheckMediaResponse(media);
  const Error& m = ErrorOf(media_err);
  EXPECT_EQ(m.Message, "") << "a media response's body is not parsed";
  EXPECT_EQ(m.Body, R"({"error": {"code": 416, "message": "m"}})");
}

// A real server's error body of 2 MiB: the check keeps exactly its first MiB.
TEST(CheckResponse, KeepsTheFirstMiBOfALargeBodyFromAServer) {
  std::string big(2 << 20, 'x');
  for (std::size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + i / 4096 % 26);
  for (const bool media : {false, true}) {
    cloud::testing::LoopbackServer server;
    server.Script({{.status = 500, .body = big}});
    http::Transport transport({.proxy = nullptr});
    auto req = http::NewRequest(base::Background(), "GET", server.URL("/o"));
    ASSERT_TRUE(req.has_value());
    auto res = transport.RoundTrip(*req);
    ASSERT_TRUE(res.has_value()) << res.error().message();
    const base::Error err = media ? CheckMediaResponse(*res) : CheckResponse(*res);
    const Error& e = ErrorOf(err);
    EXPECT_EQ(e.Code, 500);
    EXPECT_EQ(e.Body.size(), std::size_t{1} << 20);
    EXPECT_TRUE(e.Body == std::string_view(big).substr(0, 1 << 20)) << "media " << media;
    (void)res->body->Close();  // the test is done with the exchange either way
  }
}

TEST(CloseBody, ReadsAtMostThreeBytesThenCloses) {
  http::Response res = MakeResponse(200);
  auto body = std::make_unique<FailingBody>("0123456789");
  FailingBody* b = body.get();
  res.body = std::move(body);
  CloseBody(&res);
  EXPECT_EQ(b->reads, 3);
  EXPECT_TRUE(b->closed);

  http::Response short_body = MakeResponse(200);
  auto one = std::make_unique<FailingBody>("x");
  FailingBody* o = one.get();
  short_body.body = std::move(one);
  CloseBody(&short_body);
  EXPECT_EQ(o->reads, 2) << "stops at the first failed read";
  EXPECT_TRUE(o->closed);

  CloseBody(nullptr);
  http::Response none;
  CloseBody(&none);
}

TEST(ResolveRelative, ReferenceResolutionExamples) {
  // RFC 3986, section 5.4, except "g:h" and "http:g": a colon here always starts a method suffix.
  const std::string base = "http://a/b/c/d;p?q";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"g", "http://a/b/c/g"}, {"./g", "http://a/b/c/g"}, {"g/", "http://a/b/c/g/"}, {"/g", "http://a/g"},
      {"//g", "http://g"}, {"?y", "http://a/b/c/d;p?y"}, {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"}, {"g#s", "http://a/b/c/g#s"}, {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"}, {"g;x", "http://a/b/c/g;x"}, {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"", "http://a/b/c/d;p?q"}, {".", "http://a/b/c/"}, {"./", "http://a/b/c/"}, {"..", "http://a/b/"},
      {"../", "http://a/b/"}, {"../g", "http://a/b/g"}, {"../..", "http://a/"}, {"../../", "http://a/"},
      {"../../g", "http://a/g"},
      // Abnormal examples.
      {"../../../g", "http://a/g"}, {"../../../../g", "http://a/g"}, {"/./g", "http://a/g"},
      {"/../g", "http://a/g"}, {"g.", "http://a/b/c/g."}, {".g", "http://a/b/c/.g"}, {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"}, {"./../g", "http://a/b/g"}, {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"}, {"g/../h", "http://a/b/c/h"}, {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"}, {"g?y/./x", "http://a/b/c/g?y/./x"}, {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g#s/./x"}, {"g#s/../x", "http://a/b/c/g#s/../x"},
  };
  for (const auto& [ref, want] : cases) {
    auto got = ResolveRelative(base, ref);
    ASSERT_TRUE(got.has_value()) << ref << ": " << got.error().message();
    EXPECT_EQ(*got, want) << ref;
  }
}

TEST(ResolveRelative, MethodSuffixesBracesAndWildcards) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"https://storage.example/storage/v1/", "b/{bucket}/o/{object}:compose",
       "https://storage.example/storage/v1/b/{bucket}/o/{object}:compose"},
      {"https://kms.example/v1/", "{+name}:decrypt", "https://kms.example/v1/{+name}:decrypt"},
      {"https://kms.example/v1/", "projects/%2A/keys/%7Bk%7D", "https://kms.example/v1/projects/*/keys/{k}"},
      {"https://h/a/b", "c", "https://h/a/c"},
  };
  for (const auto& [base, ref, want] : cases) {
    auto got = ResolveRelative(base, ref);
    ASSERT_TRUE(got.has_value()) << ref << ": " << got.error().message();
    EXPECT_EQ(*got, want) << ref;
  }
}

TEST(ResolveRelative, UnparsableInputIsAnError) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"http://a/%zz", "g", "failed to parse \"http://a/%zz\""},
      {"http://a/", "%zz", "failed to parse \"%zz\""},
      {"http://a/", "g\x7f:verb", "failed to parse \"g\\x7f\""},
      {"http://a:port/", "g", "failed to parse \"http://a:port/\""},
      // A colon that starts the reference is no method suffix.
      {"http://a/", ":verb", "failed to parse \":verb\""},
  };
  for (const auto& [base, ref, want] : cases) {
    auto got = ResolveRelative(base, ref);
    ASSERT_FALSE(got.has_value()) << base << " " << ref;
    EXPECT_EQ(got.error().message(), want);
  }
}

TEST(Expand, FillsTheURLPathInBothForms) {
  auto u = platform::url::Parse("https://storage.example/b/{bucket}/o/{object}?alt=media");
  ASSERT_TRUE(u.has_value());
  Expand(*u, {{"bucket", "b1"}, {"object", "dir/o x"}});
  EXPECT_EQ(u->path, "/b/b1/o/dir/o x");
  EXPECT_EQ(u->EscapedPath(), "/b/b1/o/dir%2Fo%20x");
  EXPECT_EQ(u->String(), "https://storage.example/b/b1/o/dir%2Fo%20x?alt=media");

  auto bad = platform::url::Parse("https://storage.example/b/{bucket/o");
  ASSERT_TRUE(bad.has_value());
  const platform::url::URL before = *bad;
  Expand(*bad, {{"bucket", "b1"}});
  EXPECT_EQ(bad->String(), before.String());
}

}  // namespace
}  // namespace cloud::transport::halvaneapi
