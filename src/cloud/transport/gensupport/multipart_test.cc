/*
 * Tests the multipart body through whole reads and single ones: the exact framing, errors that
 * stay, closing, and the parsing of the boundary parameter. Most bodies are built by
 * combineBodyMedia over in-memory readers, so the expected document can be spelled out byte by
 * byte around the boundary in use.
 */
#include "cloud/transport/gensupport/multipart.h"

#include <gtest/gtest.h>

#include "base/eof.h"
#include "cloud/platform/http/errors.h"
#include "cloud/transport/gensupport/media.h"

namespace cloud::transport::gensupport {
namespace {

namespace http = platform::http;

// Fails on its first read, so the part's header has been produced before the error shows up.
class FailingReader final : public base::Reader {
 public:
  base::Result<std::size_t> Read(std::span<std::uint8_t>) override { return base::Fail(base::Error("boom")); }
};

std::shared_ptr<base::Reader> Bytes(std::string s) { return std::make_shared<BytesReader>(std::move(s)); }

TEST(MultipartBodyTest, TheDocumentFramesEachPartAndTheRandomBoundaryIsSixtyHexDigits) {
  auto [body, ctype] = combineBodyMedia(Bytes("{\"a\":1}"), "application/json", Bytes("media"), "").value();
  const std::string& b = body->boundary();
  ASSERT_EQ(b.size(), 60u);
  EXPECT_EQ(b.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(ctype, "multipart/related; boundary=" + b);
  // A part without a type has no header field at all.
  EXPECT_EQ(http::ReadAll(*body).value(), "--" + b + "\r\nContent-Type: application/json\r\n\r\n{\"a\":1}\r\n--" + b +
                                              "\r\n\r\nmedia\r\n--" + b + "--\r\n");
  // Feeding the parsed boundary back in must give the same content type, which shows that
  // boundaryOf undoes ContentType.
  auto [again, again_type] = combineBodyMedia(Bytes(""), "a/b", Bytes(""), "c/d", boundaryOf(ctype)).value();
  EXPECT_EQ(again_type, ctype);
}

TEST(MultipartBodyTest, FailuresComeFromEveryReadAfterThem) {
  auto [copy, ctype] = combineBodyMedia(Bytes("{}"), "application/json", std::make_shared<FailingReader>(), "x/y").value();
  // The second round reads the same body again and must meet the stored error, not the rest of the
  // document.
  for (int i = 0; i < 2; ++i) {
    base::Result<std::string> read = http::ReadAll(*copy);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), "halvaneapi: Copy failed: boom");
  }
  // A type with a line break would forge header fields of its own.
  auto [create, create_type] = combineBodyMedia(Bytes("{}"), "application/json", Bytes("m"), "x/y\r\nX-Evil: 1").value();
  base::Result<std::string> read = http::ReadAll(*create);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(),
            "halvaneapi: CreatePart failed: multipart: header value \"x/y\\r\\nX-Evil: 1\" holds a line break");
}

TEST(MultipartBodyTest, CloseTwiceIsHarmlessAndReadsAfterItFail) {
  auto [body, ctype] = combineBodyMedia(Bytes("{}"), "application/json", Bytes("m"), "x/y").value();
  // Four bytes cover only the start of the first boundary line, so the later failure comes from
  // Close and not from the end of the document.
  std::uint8_t buf[4];
  ASSERT_TRUE(body->Read(buf));
  // An error converts to true when it holds one, so false here means success.
  EXPECT_FALSE(body->Close());
  EXPECT_FALSE(body->Close());
  base::Result<std::size_t> n = body->Read(buf);
  ASSERT_FALSE(n);
  EXPECT_TRUE(base::Is(n.error(), http::kErrClosed));
}

TEST(MultipartBodyTest, BoundaryOfReadsTheParameter) {
  // The cases cover a name in capitals behind another parameter, an escaped quote, a parameter
  // after the boundary, no parameters, and a quote that is never closed.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"multipart/related; boundary=abc123", "abc123"},
      {"multipart/related;charset=x; BOUNDARY=\"a b\\\"c\"", "a b\"c"},
      {"multipart/related; boundary=abc; x=y", "abc"},
      {"multipart/related", ""},
      {"multipart/related; boundary=\"open", ""},
  };
  for (const auto& [ctype, want] : cases) EXPECT_EQ(boundaryOf(ctype), want) << ctype;
}

}  // namespace
}  // namespace cloud::transport::gensupport
