// API errors made from HTTP API error replies, as the response check gives them.
#include <gtest/gtest.h>

#include "base/format.h"
#include "cloud/platform/http/request.h"
#include "cloud/platform/strictjson/strictjson.h"
#include "cloud/testing/hostile_replies.h"
#include "cloud/transport/halvaneapi/error.h"
#include "cloud/transport/hurm/apierror/apierror.h"
#include "cloud/transport/hurm/apierror/testdata/failing_service.pb.h"

namespace cloud::transport::hurm::apierror {
namespace {

// The check's error for a response with this status and body.
base::Error HTTPError(int code, const std::string& body) {
  // The body goes to the check beside the response, not inside it. A 2xx code would pass the check
  // and leave no error to parse, so callers use this helper for other codes only.
  platform::http::Response res;
  res.status_code = code;
  res.header.Set("Content-Type", "application/json");
  return halvaneapi::CheckResponseWithBody(res, body);
}

// Both arguments are pasted in unescaped. Several details need their own commas between them, and
// `extra` lands before the "details" member, so it has to end in a comma, as `"errors": [...], `
// does.
std::string Reply(const std::string& details, const std::string& extra = "") {
  return R"({"error": {"code": 404, "message": "No such object: b/o", "status": "NOT_FOUND", )" + extra +
         R"("details": [)" + details + "]}}";
}

// Several tests compare texts and fields with these values, so a change here also changes the
// reason, domain and metadata they expect.
const std::string kNotFoundInfo =
    R"({"@type": "type.googleapis.com/halvane.rpc.ErrorInfo", "reason": "notFound",)"
    R"( "domain": "storage.example", "metadata": {"object": "o"}})";

// Decoding an HTTP body is all or nothing: one unknown member or detail type drops the details
// that were good as well. The row with halvane.nowhere.Detail holds a valid ErrorInfo too, and
// still expects none. The gRPC path differs, as it keeps such a detail as an Any.
TEST(HTTPErrors, DetailsFromTheJSONBody) {
  struct Case {
    std::string name;
    std::string body;
    std::string reason;  // "" for no details at all
  };
  // Same type as kNotFoundInfo but another reason, so the row that joins the two shows which one
  // is kept.
  const std::string second =
      R"({"@type": "type.googleapis.com/halvane.rpc.ErrorInfo", "reason": "second"})";
  const std::vector<Case> cases = {
      {"ErrorInfo", Reply(kNotFoundInfo), "notFound"},
      {"a member the schema lacks", Reply(kNotFoundInfo, R"("errors": [{"reason": "notFound"}], )"), ""},
      {"a member a detail lacks",
       Reply(R"({"@type": "type.googleapis.com/halvane.rpc.ErrorInfo", "reason": "x", "extra": 1})"), ""},
      {"a type no one knows",
       Reply(kNotFoundInfo + R"(, {"@type": "type.googleapis.com/halvane.nowhere.Detail", "a": 1})"), ""},
      {"two ErrorInfo, the second kept", Reply(kNotFoundInfo + ", " + second), "second"},
      {"any host before the type name",
       Reply(R"({"@type": "types.example/halvane.rpc.ErrorInfo", "reason": "anyhost"})"), "anyhost"},
      {"no JSON", "<html>not found</html>", ""},
      {"a status name that is no code", R"({"error": {"code": 404, "status": "GONE"}})", ""},
  };
  for (const Case& c : cases) {
    const auto api = FromError(HTTPError(404, c.body));
    ASSERT_NE(api, nullptr) << c.name;
    EXPECT_EQ(api->Reason(), c.reason) << c.name;
    // An empty reason alone could also come from an ErrorInfo without one, so the text of all
    // details has to be empty too.
    if (c.reason.empty()) {
      EXPECT_EQ(api->Details().String(), "") << c.name;
    }
    EXPECT_EQ(api->HTTPCode(), 404) << c.name;
    // The gRPC code follows from the HTTP status, so 404 gives 5 even for a body that is no JSON
    // or that names the status "GONE".
    EXPECT_EQ(api->GRPCStatus().code, 5) << c.name;
  }
}

TEST(HTTPErrors, CodeAndMessageFromTheReply) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    int http_code;
    std::string message;
  };
  // A code of 0 in the body counts as not given, so the row with 503 keeps 503. In an array of
  // wrappers the first one decides, hence 404 and "first", not 410. A body that is no reply leaves
  // the message empty and takes the code from the response.
  const std::vector<Case> cases = {
      {"code 0 is the response's", 503, R"({"error": {"code": 0, "message": "later"}})", 503, "later"},
      {"of two wrappers the first", 404,
       R"([{"error": {"code": 404, "message": "first"}}, {"error": {"code": 410, "message": "second"}}])", 404,
       "first"},
      {"not a reply", 502, "<html>bad gateway</html>", 502, ""},
  };
  for (const Case& c : cases) {
    const auto api = FromError(HTTPError(c.status, c.body));
    ASSERT_NE(api, nullptr) << c.name;
    EXPECT_EQ(api->HTTPCode(), c.http_code) << c.name;
    EXPECT_EQ(api->Message(), c.message) << c.name;
    // The status made up for an HTTP error carries the same message, without the "halvaneapi:
    // Error" prefix.
    EXPECT_EQ(api->GRPCStatus().message, c.message) << c.name;
    // The body is kept byte for byte, whether or not it could be parsed.
    EXPECT_EQ(api->HTTPError()->Body, c.body) << c.name;
    EXPECT_EQ(api->HTTPError()->Header.Get("Content-Type"), "application/json") << c.name;
  }
}

TEST(HTTPErrors, NotFoundText) {
  const auto api = FromError(HTTPError(404, Reply(kNotFoundInfo)));
  ASSERT_NE(api, nullptr);
  // Error() trims its end, so the last detail line has no "\n" here, although ErrDetails::String()
  // ends each line with one.
  EXPECT_EQ(api->Error(),
            "halvaneapi: Error 404: No such object: b/o\n"
            "error details: name = ErrorInfo reason = notFound domain = storage.example metadata = map[object:o]");
  EXPECT_EQ(api->Message(), "No such object: b/o");
  EXPECT_EQ(api->Domain(), "storage.example");
  ASSERT_NE(api->HTTPError(), nullptr);
  EXPECT_EQ(api->HTTPError()->Body, Reply(kNotFoundInfo));
  // Status reads the wrapped HTTP error, which is no status of the status model.
  EXPECT_EQ(api->Status().code(), 2);
  // The error form answers status tests with the code made from the HTTP status.
  EXPECT_EQ(base::grpcstatus::StatusCode(AsError(api)), 5);
}

TEST(HTTPErrors, CodesFromHTTPStatuses) {
  // Some statuses have a code of their own, such as 409 with 10 and 429 with 8. The rest go by
  // range: 418 falls to 9 with the 4xx, 599 to 13 with the 5xx, and 100, 302 and 600, outside the
  // 2xx, 4xx and 5xx ranges, to 2.
  const std::vector<std::pair<int, int>> cases = {
      {200, 0}, {204, 0}, {400, 3},  {401, 16}, {403, 7},  {404, 5}, {409, 10}, {416, 11}, {429, 8},
      {501, 12}, {503, 14}, {504, 4}, {418, 9}, {302, 2}, {599, 13}, {500, 13}, {100, 2}, {600, 2},
  };
  for (const auto& [http, code] : cases) {
    // The check lets 2xx pass; an Error made by hand still maps them.
    auto made = std::make_shared<halvaneapi::Error>();
    // Only the code is set, since the mapping needs nothing else.
    made->Code = http;
    const base::Error err = http >= 200 && http <= 299 ? halvaneapi::AsError(made)
                                                        : HTTPError(http, R"({"error": {"message": "m"}})");
    const auto api = FromError(err);
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(api->GRPCStatus().code, code) << http;
  }
}

// Bodies that the protocol-buffer parser never sees: too deep for the strict JSON reader, or too
// long. Their details stay empty, and the text says why and gives the body as it came.
TEST(HTTPErrors, BodiesKeptFromTheDecoder) {
  const std::size_t kDeep = 10'000;  // the protocol-buffer parser alone takes seconds on this
  // Each bracket opened is closed again, so the body is well-formed JSON and its depth is the only
  // reason to refuse it.
  const std::string deep =
      R"({"error": {"code": 404, "message": "m", "details": [)" + std::string(kDeep, '[') + std::string(kDeep, ']') + "]}}";
  // Spaces after the reply keep it valid JSON. The padding alone has the full permitted size, so
  // with the reply in front the body is over the limit by exactly the reply's length.
  std::string padding(kMaxDecodedBodySize, ' ');
  const std::string long_body = Reply(kNotFoundInfo) + padding;
  struct Case {
    std::string name;
    std::string body;
    std::string text_start;
  };
  // The two limits act at different points. The deep body already stops the reader of the reply,
  // so no message follows "Error 404: ". The long one is still read for its message and only its
  // details are skipped. Each expected text ends with the first 100 bytes of the raw body.
  const Case cases[] = {
      {"too deep", deep,
       base::Sprintf("halvaneapi: Error 404: \nerror details: not decoded (nested deeper than %d levels): ",
                     platform::strictjson::kMaxDepth) +
           deep.substr(0, 100)},
      {"too long", long_body,
       base::Sprintf("halvaneapi: Error 404: No such object: b/o\nerror details: not decoded (longer than %d bytes): ",
                     kMaxDecodedBodySize) +
           long_body.substr(0, 100)},
  };
  for (const Case& c : cases) {
    const auto api = FromError(HTTPError(404, c.body));
    ASSERT_NE(api, nullptr) << c.name;
    EXPECT_EQ(api->Details().String(), "") << c.name;
    // Only the text is cut; the HTTP error still holds the whole body.
    EXPECT_EQ(api->HTTPError()->Body, c.body) << c.name;
    const std::string text = api->Error();
    EXPECT_TRUE(text.starts_with(c.text_start)) << c.name << ": " << text.substr(0, 200);
    // The limit counts the bytes kept of the text, so the check allows 40 bytes on top of it.
    EXPECT_LE(text.size(), halvaneapi::kMaxErrorTextSize + 40) << c.name;
  }
  // Within both limits the same reply decodes.
  EXPECT_EQ(FromError(HTTPError(404, Reply(kNotFoundInfo) + std::string(1000, ' ')))->Reason(), "notFound");
}

TEST(HTTPErrors, HostileRepliesGiveBoundedTexts) {
  // Short enough for the decoder, but for the deep-details row.
  for (const testing::HostileReply& row : testing::HostileErrorReplies(60'000)) {
    // The rows are asked for with 60,000, below kMaxDecodedBodySize (64 << 10, or 65,536), so
    // length alone does not keep them from the decoder.
    const auto api = FromError(HTTPError(403, row.body));
    ASSERT_NE(api, nullptr) << row.name;
    const std::string text = api->Error();
    // The prefix with the code has to survive whatever the body holds, as the text is cut after
    // it.
    EXPECT_TRUE(text.starts_with("halvaneapi: Error 403: ")) << row.name << ": " << text.substr(0, 80);
    EXPECT_LE(text.size(), halvaneapi::kMaxErrorTextSize + 40) << row.name;
  }
}

TEST(HTTPErrors, AKnownNonStandardDetailIsExtracted) {
  // CustomDetail is compiled into this test, so its JSON form can be decoded, but ErrDetails has
  // no field for it and it goes to Unknown.
  const std::string body = Reply(
      R"({"@type": "type.googleapis.com/halvane.apierror.testing.CustomDetail", "note": "n", "count": 4})");
  const auto api = FromError(HTTPError(404, body));
  ASSERT_NE(api, nullptr);
  ASSERT_EQ(api->Details().Unknown.size(), 1u);
  halvane::apierror::testing::CustomDetail got;
  // The returned error is false when it is empty, so EXPECT_FALSE means the detail was found and
  // merged into `got`.
  EXPECT_FALSE(api->Details().ExtractProtoMessage(&got));
  EXPECT_EQ(got.count(), 4);
  EXPECT_EQ(got.note(), "n");
}

}  // namespace
}  // namespace cloud::transport::hurm::apierror
