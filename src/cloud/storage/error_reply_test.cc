// Hostile error replies (cloud/testing/hostile_replies.h) answered by a loopback server to a
// bucket read of the storage client: the call fails with the reply's HTTP error, which keeps the
// whole body, and whose text stays within the error-text limit however the reply is built.
#include <gtest/gtest.h>

#include <regex>

#include "cloud/storage/http_client.h"
#include "cloud/testing/hostile_replies.h"
#include "cloud/testing/loopback_server.h"
#include "cloud/testing/scoped_env.h"
#include "cloud/transport/halvaneapi/error.h"

namespace cloud::storage {
namespace {

using transport::halvaneapi::kMaxErrorTextSize;

class ErrorReplies : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ScopedEnv env("STORAGE_EMULATOR_HOST", "127.0.0.1:" + std::to_string(server_.port()));
    base::Result<std::unique_ptr<httpStorageClient>> c = newHTTPStorageClient(base::Background(), {});
    ASSERT_TRUE(c) << c.error().message();
    client_ = std::move(*c);
  }

  // The error of a GetBucket answered with 403 and `body`.
  base::Error GetBucketError(const std::string& body) {
    server_.Script({{.status = 403, .headers = {{"Content-Type", "application/json"}}, .body = body}});
    base::Result<BucketAttrs> got = client_->GetBucket(base::Background(), "bkt", nullptr, {});
    EXPECT_FALSE(got);
    return got ? base::Error() : got.error();
  }

  testing::LoopbackServer server_;
  std::unique_ptr<httpStorageClient> client_;
};

TEST_F(ErrorReplies, HostileRepliesGiveBoundedTexts) {
  const std::regex marker(R"(\n\.\.\. [0-9]+ more bytes left out)");
  for (const testing::HostileReply& row : testing::HostileErrorReplies()) {
    const base::Error err = GetBucketError(row.body);
    const auto* api = base::As<transport::halvaneapi::Error>(err);
    ASSERT_NE(api, nullptr) << row.name << ": " << err.message().substr(0, 200);
    EXPECT_EQ(api->Code, 403) << row.name;
    EXPECT_EQ(api->Body, row.body) << row.name;

    const std::string& text = err.message();
    const std::size_t cut = text.rfind("\n... ");
    ASSERT_NE(cut, std::string::npos) << row.name;
    EXPECT_LE(cut, kMaxErrorTextSize) << row.name;
    EXPECT_TRUE(std::regex_match(text.substr(cut), marker)) << row.name << ": " << text.substr(cut);
    // A reply nested past the JSON reader's limit is no reply: its body is shown as it came.
    const std::string start = row.name == "deep details" ? "halvaneapi: got HTTP response code 403 with body: {"
                              : row.name == "long message" ? "halvaneapi: Error 403: mmmm"
                                                           : "halvaneapi: Error 403: denied\n";
    EXPECT_TRUE(text.starts_with(start)) << row.name << ": " << text.substr(0, 80);
  }
}

TEST_F(ErrorReplies, AnOrdinaryReplyKeepsItsWholeText) {
  const base::Error err = GetBucketError(
      R"({"error": {"code": 403, "message": "denied", "errors": [{"reason": "forbidden", "message": "denied"}],)"
      R"( "details": [{"@type": "type.googleapis.com/halvane.rpc.ErrorInfo", "reason": "forbidden"}]}})");
  EXPECT_EQ(err.message(),
            "halvaneapi: Error 403: denied\nDetails:\n[\n  {\n    \"@type\": \"type.googleapis.com/halvane.rpc.ErrorInfo\",\n"
            "    \"reason\": \"forbidden\"\n  }\n]\n, forbidden");
}

}  // namespace
}  // namespace cloud::storage
