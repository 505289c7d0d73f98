#include "cloud/transport/hurm/internallog/http_values.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "base/env.h"
#include "cloud/platform/strictjson/strictjson.h"

namespace cloud::transport::hurm::internallog {
namespace {
namespace http = platform::http;

class DebugLogging : public ::testing::Test {
 protected:
  DebugLogging() { base::SetEnv("HALVANE_SDK_GO_LOGGING_LEVEL", "DEBUG"); }
  ~DebugLogging() override { base::UnsetEnv("HALVANE_SDK_GO_LOGGING_LEVEL"); }

  LoggerPtr MakeLogger() {
    return NewLoggerWithWriter([this](std::string_view l) { lines_.emplace_back(l); });
  }
  // The one captured line, parsed.
  nlohmann::ordered_json Line() {
    EXPECT_EQ(lines_.size(), 1u);
    if (lines_.empty()) return {};
    auto j = platform::strictjson::ParseToJSON(lines_.back());
    EXPECT_TRUE(j) << lines_.back();
    return j ? *j : nlohmann::ordered_json();
  }
  std::vector<std::string> lines_;
};

http::Request Req(std::string_view method, std::string_view url) {
  auto r = http::NewRequest(base::Background(), method, url);
  EXPECT_TRUE(r) << url;
  return r ? std::move(*r) : http::Request();
}

TEST_F(DebugLogging, ARequestWithCredentialsShowsNoneOfThem) {
  http::Request req = Req("POST", "https://user:pw@oauth2.apis.halvane.invalid/token?key=S3CR3T-api-key&alt=json");
  req.header.Add("Authorization", "Bearer S3CR3T-bearer");
  req.header.Add("proxy-authorization", "Basic c2VjcmV0");
  req.header.Add("X-hlvn-api-key", "S3CR3T-header-key");
  req.header.Add("X-aws-ec2-metadata-token", "S3CR3T-imds");
  req.header.Add("X-Hvob-Encryption-Key", "S3CR3T-csek");
  req.header.Add("Content-Type", "application/x-www-form-urlencoded");
  req.header.Add("Accept", "a");
  req.header.Add("Accept", "b");
  const std::string form =
      "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer&assertion=S3CR3T.jwt.sig&"
      "client_secret=S3CR3T-cs&code=S3CR3T-code&code_verifier=S3CR3T-cv&Refresh_Token=S3CR3T-rt&scope=a+b";
  MakeLogger()->Debug(base::Background(), "2LO token request", {{"request", HTTPRequest(&req, form)}});

  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0].find("S3CR3T"), std::string::npos) << lines_[0];
  auto j = Line();
  const auto& r = j["request"];
  EXPECT_EQ(r["method"], "POST");
  EXPECT_EQ(r["url"], "https://user:[redacted]@oauth2.apis.halvane.invalid/token?key=[redacted]&alt=json");
  EXPECT_EQ(r["headers"]["Authorization"], "[redacted]");
  EXPECT_EQ(r["headers"]["Proxy-Authorization"], "[redacted]");
  EXPECT_EQ(r["headers"]["X-Hvob-Encryption-Key"], "[redacted]");
  EXPECT_EQ(r["headers"]["Accept"], "a,b");
  EXPECT_EQ(r["headers"]["Content-Type"], "application/x-www-form-urlencoded");
  EXPECT_EQ(r["payload"],
            "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer&assertion=[redacted]&"
            "client_secret=[redacted]&code=[redacted]&code_verifier=[redacted]&Refresh_Token=[redacted]&scope=a+b");
}

TEST_F(DebugLogging, JSONPayloadsNestWithCredentialMembersMaskedAtAnyDepth) {
  http::Request req = Req("POST", "https://sts.apis.halvane.invalid/v1/token");
  const std::string body =
      R"({"audience":"aud","nested":{"list":[{"refresh_token":"S3CR3T-rt","keep":1}],"Private_Key":"S3CR3T-pk",
          "clientSecret":"S3CR3T-cs","password":{"x":"S3CR3T-pw"}},"subject_token":"S3CR3T-st","code":"kept",
          "key":"kept-too","SecretAccessKey":"S3CR3T-sak","idToken":"S3CR3T-id"})";
  MakeLogger()->Debug(base::Background(), "sts request", {{"request", HTTPRequest(&req, body)}});
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0].find("S3CR3T"), std::string::npos) << lines_[0];
  auto p = Line()["request"]["payload"];
  ASSERT_TRUE(p.is_object());
  EXPECT_EQ(p["audience"], "aud");
  EXPECT_EQ(p["nested"]["list"][0]["refresh_token"], "[redacted]");
  EXPECT_EQ(p["nested"]["list"][0]["keep"], 1);
  EXPECT_EQ(p["nested"]["password"], "[redacted]");
  EXPECT_EQ(p["code"], "kept");  // "code" and "key" are credentials only in forms and URLs
  EXPECT_EQ(p["key"], "kept-too");
  EXPECT_FALSE(Line()["request"].contains("headers"));  // no headers: left out
}

TEST_F(DebugLogging, PayloadForms) {
  struct Case {
    std::string body;
    std::optional<std::string> payload;  // the payload as the line writes it; nothing: no payload
  };
  const Case cases[] = {
      {R"({"a": [1, 2]})", R"({"a":[1,2]})"},
      {R"([ {"access_token": "t"} ])", R"([{"access_token":"[redacted]"}])"},
      {"plain text, no form", "\"plain text, no form\""},
      {"{not json", std::nullopt},
      {"[1,", std::nullopt},
      {"", std::nullopt},
      {" \"id_token_is_a_string\" ", "\"\\\"id_token_is_a_string\\\"\""},  // JSON text: compacted
      {"access_token=secret&expires_in=3599&token_type=bearer",
       "\"access_token=[redacted]&expires_in=3599&token_type=bearer\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    lines_.clear();
    http::Response resp;
    resp.status_code = 200;
    MakeLogger()->Debug(base::Background(), "r", {{"response", HTTPResponse(&resp, c.body)}});
    ASSERT_EQ(lines_.size(), 1u);
    const std::string& l = lines_[0];
    if (!c.payload) {
      EXPECT_EQ(l.find("\"payload\""), std::string::npos) << l;
    } else {
      EXPECT_NE(l.find("\"payload\":" + *c.payload + "}}"), std::string::npos) << l;
    }
  }
}

TEST_F(DebugLogging, AResponseLogsItsStatusAsText) {
  http::Response resp;
  resp.status_code = 404;
  resp.header.Add("Content-Type", "application/json");
  MakeLogger()->Debug(base::Background(), "2LO token response",
                  {{"response", HTTPResponse(&resp, R"({"error":"not_found","access_token":"S3CR3T"})")}});
  auto r = Line()["response"];
  EXPECT_EQ(r["status"], "404");
  EXPECT_EQ(r["headers"]["Content-Type"], "application/json");
  EXPECT_EQ(r["payload"]["error"], "not_found");
  EXPECT_EQ(r["payload"]["access_token"], "[redacted]");
  EXPECT_EQ(lines_[0].find("\"status\":404"), std::string::npos);
}

TEST_F(DebugLogging, CallSitesNameFurtherFieldsOrLeaveThePayloadOut) {
  http::Request req = Req("POST", "https://iamcredentials.apis.halvane.invalid/v1/x:signJwt");
  MakeLogger()->Debug(base::Background(), "sign request",
                  {{"request", HTTPRequest(&req, R"({"payload":"S3CR3T-claims","delegates":[]})", {false, {"Payload"}})},
                   {"form", HTTPRequest(&req, "signed_jwt=S3CR3T&x=1", {false, {"signedJwt"}})},
                   {"none", HTTPRequest(&req, R"({"a":1})", {true, {}})}});
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0].find("S3CR3T"), std::string::npos) << lines_[0];
  auto j = Line();
  EXPECT_EQ(j["request"]["payload"]["payload"], "[redacted]");
  EXPECT_EQ(j["form"]["payload"], "signed_jwt=[redacted]&x=1");
  EXPECT_FALSE(j["none"].contains("payload"));
  EXPECT_EQ(j["none"]["method"], "POST");
}

TEST_F(DebugLogging, ValuesAreComputedOnlyWhenWritten) {
  base::SetEnv("HALVANE_SDK_GO_LOGGING_LEVEL", "warn");
  http::Request req = Req("GET", "https://a.invalid/");
  MakeLogger()->Debug(base::Background(), "request", {{"request", HTTPRequest(&req, "x")}});
  EXPECT_TRUE(lines_.empty());
  MakeLogger()->Debug(base::Background(), "no request", {{"request", HTTPRequest(nullptr, "x")},
                                                     {"response", HTTPResponse(nullptr, "")}});
  EXPECT_TRUE(lines_.empty());
  base::SetEnv("HALVANE_SDK_GO_LOGGING_LEVEL", "debug");
  MakeLogger()->Debug(base::Background(), "no request", {{"request", HTTPRequest(nullptr, "x")}});
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0].find("request\":"), std::string::npos) << lines_[0];  // the empty value is left out
}

TEST(CredentialNamesTest, HeadersAndMembers) {
  for (const char* h : {"Authorization", "authorization", "X-Hlvn-Api-Key", "Proxy-Authorization",
                        "X-Aws-Ec2-Metadata-Token", "X-Hvob-Copy-Source-Encryption-Key", "x-encryption-key"}) {
    EXPECT_TRUE(IsCredentialHeader(h)) << h;
  }
  for (const char* h : {"Content-Type", "X-Hvob-Encryption-Key-Sha256", "X-Hvob-Encryption-Algorithm", "Key"}) {
    EXPECT_FALSE(IsCredentialHeader(h)) << h;
  }
  for (const char* m : {"access_token", "ID_TOKEN", "refreshToken", "subject_token", "client_secret", "assertion",
                        "private_key", "Password", "secret_access_key", "token"}) {
    EXPECT_TRUE(IsCredentialMember(m)) << m;
  }
  for (const char* m : {"key", "code", "code_verifier", "token_type", "expires_in", "private_key_id", "client_id"}) {
    EXPECT_FALSE(IsCredentialMember(m)) << m;
  }
}

}  // namespace
}  // namespace cloud::transport::hurm::internallog
