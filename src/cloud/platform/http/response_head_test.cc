// The head of an answer, line by line as libcurl hands it over, and through the Transport from
// a raw server that writes the head byte for byte.
#include "cloud/platform/http/response_head.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "cloud/platform/http/request.h"
#include "cloud/platform/http/transport.h"
#include "cloud/testing/loopback_server.h"

namespace cloud::platform::http {
namespace {

using namespace std::string_literals;
using HeadFields = std::vector<std::pair<std::string, std::vector<std::string>>>;

// The lines of `head`, each with its "\n".
std::vector<std::string> HeadLines(std::string_view head) {
  // A tail without a line end becomes the last piece as it is, so joining the pieces gives `head`
  // back.
  std::vector<std::string> out;
  while (!head.empty()) {
    const std::size_t nl = head.find('\n');
    const std::size_t n = nl == std::string_view::npos ? head.size() : nl + 1;
    out.emplace_back(head.substr(0, n));
    head.remove_prefix(n);
  }
  return out;
}

// Copies the header into nested vectors, in its iteration order, so that one EXPECT_EQ checks
// names, values and the absence of further fields.
HeadFields FieldsOf(const Header& h) {
  HeadFields out;
  for (const auto& [name, values] : h) out.emplace_back(name, values);
  return out;
}

// Feeds each case to a fresh reader and requires the final head to complete exactly at the last
// line. The interim case shows that a new status line clears the fields before it: X-Early from
// the 100 answer is gone from the 201 head. In the last case a missing code and "abc" both leave
// status 0, which is treated as interim, so only the 500 head comes out.
TEST(ResponseHeadReader, ReadsHeads) {
  struct Case {
    const char* name;
    std::string head;
    int status;
    std::string proto;
    HeadFields fields;
    std::int64_t content_length;
  } cases[] = {
      {"plain", "HTTP/1.1 200 OK\r\nContent-Length: 12\r\nContent-Type: text/plain\r\n\r\n", 200, "HTTP/1.1",
       {{"Content-Length", {"12"}}, {"Content-Type", {"text/plain"}}}, 12},
      {"http2 without reason", "HTTP/2 404\r\nx-a: 1\r\n\r\n", 404, "HTTP/2.0", {{"X-A", {"1"}}}, -1},
      {"interim answers skipped", "HTTP/1.1 100 Continue\r\nX-Early: 1\r\n\r\nHTTP/1.1 103 Early Hints\r\n\r\n"
       "HTTP/1.1 201 Created\r\nX-Late: 2\r\n\r\n", 201, "HTTP/1.1", {{"X-Late", {"2"}}}, -1},
      {"switching protocols is final", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\n\r\n", 101, "HTTP/1.1",
       {{"Upgrade", {"h2c"}}}, -1},
      {"folded lines join their field", "HTTP/1.1 200 OK\r\nX-Long: one\r\n  two\r\n\tthree\r\nX-Next: n\r\n\r\n", 200,
       "HTTP/1.1", {{"X-Long", {"one two three"}}, {"X-Next", {"n"}}}, -1},
      {"a fold before any field is dropped", "HTTP/1.1 200 OK\r\n folded\r\nX-A: a\r\n\r\n", 200, "HTTP/1.1",
       {{"X-A", {"a"}}}, -1},
      {"repeated fields keep their order", "HTTP/1.1 200 OK\r\nSet-Cookie: a\r\nset-cookie: b\r\n\r\n", 200, "HTTP/1.1",
       {{"Set-Cookie", {"a", "b"}}}, -1},
      {"bare line ends", "HTTP/1.0 204 No Content\nX-A:  spaced  \n\n", 204, "HTTP/1.0", {{"X-A", {"spaced"}}}, -1},
      {"CR, LF and NUL inside a value become spaces", "HTTP/1.1 200 OK\r\nX-A: a\rb\0c\r\n\r\n"s, 200,
       "HTTP/1.1", {{"X-A", {"a b c"}}}, -1},
      {"a line without a colon is dropped", "HTTP/1.1 200 OK\r\nnonsense\r\nX-A: a\r\n\r\n", 200, "HTTP/1.1",
       {{"X-A", {"a"}}}, -1},
      {"no status code", "HTTP/1.1\r\n\r\nHTTP/1.1 abc\r\n\r\nHTTP/1.1 500\r\n\r\n", 500, "HTTP/1.1", {}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResponseHeadReader reader;
    std::optional<ResponseHead> head;
    for (const std::string& line : HeadLines(c.head)) {
      // Checked before each line, so a head that completes too early fails here when another line
      // follows.
      ASSERT_FALSE(head) << "a line after the final head: " << line;
      if (reader.AddLine(line)) head = reader.Take();
    }
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, c.status);
    EXPECT_EQ(head->proto, c.proto);
    EXPECT_EQ(FieldsOf(head->header), c.fields);
    EXPECT_EQ(head->content_length, c.content_length);
  }
}

// Pins the limits of the accepted form: leading zeros are read, 18 nines are the largest value,
// and one digit more gives -1 although 10^18 would fit in an int64. Signs, lists, hex and an empty
// value give -1 as well.
TEST(ResponseHeadReader, ContentLengthIsAPlainDecimal) {
  struct Case {
    const char* value;
    std::int64_t want;
  } cases[] = {
      {"0", 0},
      {"007", 7},
      {"999999999999999999", 999999999999999999},
      {"1000000000000000000", -1},  // 19 digits
      {"99999999999999999999999", -1},
      {"-1", -1},
      {"+5", -1},
      {"5, 5", -1},
      {"0x10", -1},
      {"", -1},
  };
  for (const Case& c : cases) {
    ResponseHeadReader reader;
    // Only the empty line may return true, since the length is computed when the head ends.
    ASSERT_FALSE(reader.AddLine("HTTP/1.1 200 OK\r\n"));
    ASSERT_FALSE(reader.AddLine(std::string("Content-Length: ") + c.value + "\r\n"));
    ASSERT_TRUE(reader.AddLine("\r\n"));
    EXPECT_EQ(reader.Take().content_length, c.want) << c.value;
  }
}

// One reader serves two answers: the second head must hold X-B alone, with no Location left over
// from the first.
TEST(ResponseHeadReader, ReadsOneHeadAfterAnother) {
  ResponseHeadReader reader;
  for (const std::string& line : HeadLines("HTTP/1.1 301 Moved\r\nLocation: /a\r\n\r\n")) (void)reader.AddLine(line);
  EXPECT_EQ(reader.Take().status, 301);
  bool done = false;
  // Each line overwrites `done`, so the check below is about the empty line that comes last.
  for (const std::string& line : HeadLines("HTTP/1.1 200 OK\r\nX-B: b\r\n\r\n")) done = reader.AddLine(line);
  ASSERT_TRUE(done);
  ResponseHead head = reader.Take();
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(FieldsOf(head.header), (HeadFields{{"X-B", {"b"}}}));
}

// Exercises the reader behind OnHeader: libcurl splits the server's bytes into lines, and the 100
// answer must not end RoundTrip's wait for a head.
TEST(ResponseHeadReader, TransportAnswersWithTheHeadAsTheServerWroteIt) {
  cloud::testing::RawServer server(std::string("HTTP/1.1 100 Continue\r\n\r\n"
                                   "HTTP/1.1 200 OK\r\n"
                                   "X-Folded: one\r\n two\r\n"
                                   "X-Bare: a\rb\r\n"
                                   "Content-Length: 5\r\n"
                                   "Connection: close\r\n\r\n"
                                   "hello"));
  TransportOptions options;
  // Without a proxy function RoundTrip gives libcurl an empty proxy, which also stops it from
  // taking one from the environment, so the request goes straight to the loopback server.
  options.proxy = nullptr;
  Transport transport(options);
  auto resp = transport.RoundTrip(NewRequest(base::Background(), "GET", server.URL()).value());
  ASSERT_TRUE(resp) << resp.error().message();
  EXPECT_EQ(resp->status_code, 200);
  EXPECT_EQ(resp->proto, "HTTP/1.1");
  EXPECT_EQ(resp->header.Get("X-Folded"), "one two");
  EXPECT_EQ(resp->header.Get("X-Bare"), "a b");
  EXPECT_EQ(resp->content_length, 5);
  auto body = ReadAll(*resp->body);
  ASSERT_TRUE(body) << body.error().message();
  EXPECT_EQ(*body, "hello");
  // An error tests true only when set, so this expects Close to succeed.
  EXPECT_FALSE(resp->body->Close());
}

}  // namespace
}  // namespace cloud::platform::http
