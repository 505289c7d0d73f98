// API errors made from HTTP API error replies.
#include <gtest/gtest.h>

#include "cloud/transport/halvaneapi/error.h"
#include "cloud/transport/hurm/apierror/apierror.h"
#include "cloud/transport/hurm/apierror/testdata/failing_service.pb.h"

namespace cloud::transport::hurm::apierror {
namespace {

// The error of an HTTP reply with this status, message and body.
base::Error HTTPError(int code, std::string message, std::string body) {
  auto e = std::make_shared<halvaneapi::Error>();
  e->Code = code;
  e->Message = std::move(message);
  e->Body = std::move(body);
  return halvaneapi::AsError(e);
}

std::string Reply(const std::string& details, const std::string& extra = "") {
  return R"({"error": {"code": 404, "message": "No such object: b/o", "status": "NOT_FOUND", )" + extra +
         R"("details": [)" + details + "]}}";
}

const std::string kNotFoundInfo =
    R"({"@type": "type.googleapis.com/halvane.rpc.ErrorInfo", "reason": "notFound",)"
    R"( "domain": "storage.example", "metadata": {"object": "o"}})";

TEST(HTTPErrors, DetailsFromTheJSONBody) {
  struct Case {
    std::string name;
    std::string body;
    std::string reason;  // "" for no details at all
  };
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
    const auto api = FromError(HTTPError(404, "No such object: b/o", c.body));
    ASSERT_NE(api, nullptr) << c.name;
    EXPECT_EQ(api->Reason(), c.reason) << c.name;
    if (c.reason.empty()) {
      EXPECT_EQ(api->Details().String(), "") << c.name;
    }
    EXPECT_EQ(api->HTTPCode(), 404) << c.name;
    EXPECT_EQ(api->GRPCStatus().code, 5) << c.name;
    EXPECT_EQ(api->GRPCStatus().message, "No such object: b/o") << c.name;
  }
}

TEST(HTTPErrors, NotFoundText) {
  const auto api = FromError(HTTPError(404, "No such object: b/o", Reply(kNotFoundInfo)));
  ASSERT_NE(api, nullptr);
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
  const std::vector<std::pair<int, int>> cases = {
      {200, 0}, {204, 0}, {400, 3},  {401, 16}, {403, 7},  {404, 5}, {409, 10}, {416, 11}, {429, 8},
      {501, 12}, {503, 14}, {504, 4}, {418, 9}, {302, 2}, {599, 13}, {500, 13}, {100, 2}, {600, 2},
  };
  for (const auto& [http, code] : cases) {
    const auto api = FromError(HTTPError(http, "m", ""));
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(api->GRPCStatus().code, code) << http;
  }
}

TEST(HTTPErrors, AKnownNonStandardDetailIsExtracted) {
  const std::string body = Reply(
      R"({"@type": "type.googleapis.com/halvane.apierror.testing.CustomDetail", "note": "n", "count": 4})");
  const auto api = FromError(HTTPError(404, "No such object: b/o", body));
  ASSERT_NE(api, nullptr);
  ASSERT_EQ(api->Details().Unknown.size(), 1u);
  halvane::apierror::testing::CustomDetail got;
  EXPECT_FALSE(api->Details().ExtractProtoMessage(&got));
  EXPECT_EQ(got.count(), 4);
  EXPECT_EQ(got.note(), "n");
}

}  // namespace
}  // namespace cloud::transport::hurm::apierror
