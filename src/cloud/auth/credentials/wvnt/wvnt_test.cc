/*
 * Exercises the provider end to end against a Python token endpoint that speaks TLS with the test
 * CA's certificate. Account and WithAudience give a valid starting point that tests alter, Step
 * scripts one expected request with its answer, and StartFake serves the steps. The tests cover
 * construction failures, expiry, status handling, the separation of the two clients' trust, and
 * what debug records hold.
 */
#include "cloud/auth/credentials/wvnt/wvnt.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/context.h"
#include "base/testutil/read_file.h"
#include "cloud/auth/error.h"
#include "cloud/platform/http/client.h"
#include "cloud/platform/http/transport.h"
#include "cloud/platform/walltime/walltime.h"
#include "cloud/testing/kit.h"
#include "cloud/transport/hurm/internallog/internallog.h"

namespace cloud::auth::credentials::wvnt {
namespace {

namespace credsfile = internal::credsfile;
namespace http = platform::http;
namespace internallog = transport::hurm::internallog;
namespace walltime = platform::walltime;
using Json = nlohmann::json;

// One key serves both sides: the account signs with it and the fake checks JWTs against it.
const std::string kKeyPath = std::string(HALVANE_SOURCE_DIR) + "/src/cloud/auth/internal/testdata/ec_pkcs8.pem";
const char* const kAudience = "//sts.example/projects/p/locations/global/workloadIdentityPools/pool";

using base::testutil::ReadFile;

// An account that passes every check of NewTokenProvider, so a test that changes one field sees
// the effect of that field alone.
credsfile::WVNTServiceAccountFile Account(const std::string& token_url) {
  return credsfile::WVNTServiceAccountFile{.Type = "wvnt_service_account",
                                           .FormatVersion = "1",
                                           .Project = "proj",
                                           .Name = "robot",
                                           .CertPath = cloud::testing::TestCA().ca_cert,
                                           .PrivateKeyID = "key-1",
                                           .PrivateKey = ReadFile(kKeyPath),
                                           .TokenURL = token_url,
                                           .UniverseDomain = ""};
}

// The token endpoint fake over TLS with the test CA's server certificate, working through
// `steps` (testing/cloud/sts_server.py); it checks JWTs against the account's key.
std::unique_ptr<cloud::testing::PythonServer> StartFake(const Json& steps) {
  // The script travels as JSON on the command line, so all steps must be settled before the server
  // starts.
  auto server = cloud::testing::PythonServer::Start("sts_server.py", {"--script", steps.dump(), "--jwt-key", kKeyPath},
                                                    /*tls=*/true);
  // ASSERT macros need a function returning void, so a failed start is recorded here and returned
  // as null; callers must check for null before using the server.
  EXPECT_TRUE(server.has_value()) << server.error().message();
  return server ? std::move(*server) : nullptr;
}

// A step that checks the request as the account's exchange at "/token" and answers `status` and
// `body`: the members in alphabetical order, the STS audience as "audience", and a JWT whose
// audience is the token endpoint.
Json Step(int status, const std::string& body) {
  // The fake's port is unknown when a step is written, hence the "{port}" placeholder in the JWT's
  // audience. Issuer and subject follow from the project "proj" and the name "robot" set in
  // Account.
  return {{"expect",
           {{"content_type", "application/json"},
            {"json",
             {{"audience", kAudience},
              {"grant_type", "urn:ietf:params:oauth:token-type:token-exchange"},
              {"requested_token_type", "urn:ietf:params:oauth:token-type:access_token"},
              {"subject_token",
               {{"jwt",
                 {{"aud", "https://127.0.0.1:{port}/token"},
                  {"iss", "system:serviceaccount:proj:robot"},
                  {"sub", "system:serviceaccount:proj:robot"},
                  {"kid", "key-1"}}}}},
              {"subject_token_type", "urn:k8s:params:oauth:token-type:serviceaccount"}}}}},
          {"status", status},
          {"body", body}};
}

Options WithAudience() { return Options{.STSAudience = kAudience}; }

// Cases with two faults pin the order of the checks: a cleared format wins over a cleared
// audience, and a junk key wins over a missing CA file.
TEST(NewTokenProvider, RefusesBadAccountsInOrder) {
  struct Case {
    std::string name;
    // A plain function pointer suffices because the lambdas capture nothing.
    void (*change)(credsfile::WVNTServiceAccountFile&, Options&);
    std::string error;  // a prefix when it ends in ": "
  };
  const std::vector<Case> cases = {
      {"format 2", [](auto& f, auto&) { f.FormatVersion = "2"; }, R"(credentials: unsupported wvnt_service_account format "2")"},
      {"no format, no audience", [](auto& f, auto& o) { f.FormatVersion.clear(); o.STSAudience.clear(); },
       R"(credentials: unsupported wvnt_service_account format "")"},
      {"no audience", [](auto&, auto& o) { o.STSAudience.clear(); },
       "credentials: STSAudience must be set for the WVNT auth flows"},
      {"bad key, no CA file", [](auto& f, auto&) { f.PrivateKey = "junk"; f.CertPath = "/nonexistent/ca.pem"; },
       "failed to parse private key. "},
      {"no CA file", [](auto& f, auto&) { f.CertPath = "/nonexistent/ca.pem"; },
       "credentials: failed to read certificate: open /nonexistent/ca.pem: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Nothing connects to this address, since each case fails during construction.
    auto f = Account("https://127.0.0.1:1/token");
    Options o = WithAudience();
    c.change(f, o);
    auto tp = NewTokenProvider(f, o);
    ASSERT_FALSE(tp.has_value());
    // Only as many characters as the expected text holds are compared, which leaves the tail of
    // the message, such as the system's reason for a failed open, free to vary.
    EXPECT_EQ(tp.error().message().substr(0, c.error.size()), c.error) << tp.error().message();
  }
}

// Runs one exchange per answer and checks the token's value, type, metadata and expiry. A lifetime
// of zero and a missing one must both leave the expiry unset.
TEST(Token, ExchangesASignedJWTForATokenAndItsExpiry) {
  struct Case {
    std::string name;
    std::string answer;
    std::optional<std::int64_t> lifetime;  // none: no expiry
  };
  const std::vector<Case> cases = {
      {"an hour", R"({"access_token":"at","token_type":"Bearer","expires_in":3600,"extra":"x"})", 3600},
      {"zero", R"({"access_token":"at","token_type":"Bearer","expires_in":0,"extra":"x"})", std::nullopt},
      {"absent", R"({"access_token":"at","token_type":"Bearer","extra":"x"})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fake = StartFake(Json::array({Step(200, c.answer)}));
    ASSERT_NE(fake, nullptr);
    auto tp = NewTokenProvider(Account(fake->URL("/token")), WithAudience());
    ASSERT_TRUE(tp.has_value()) << tp.error().message();
    // Readings on both sides of the call bracket the provider's own clock reading. With 1000
    // before, 1002 after and a lifetime of 3600, an expiry from 4600 to 4602 passes, so a slow run
    // does not fail the test.
    const auto before = walltime::Time::FromTimePoint(base::RealClock()->Now());
    auto token = (*tp)->Token(base::Background());
    const auto after = walltime::Time::FromTimePoint(base::RealClock()->Now());
    ASSERT_TRUE(token.has_value()) << token.error().message();
    EXPECT_EQ(token->Value, "at");
    EXPECT_EQ(token->Type, "Bearer");
    // "extra" is not a member the parser reads by name, so finding it shows that the whole answer
    // is kept as metadata.
    EXPECT_EQ(token->MetadataString("extra"), "x");
    if (c.lifetime) {
      EXPECT_GE(token->Expiry.UnixSeconds(), before.UnixSeconds() + *c.lifetime);
      EXPECT_LE(token->Expiry.UnixSeconds(), after.UnixSeconds() + *c.lifetime);
    } else {
      EXPECT_TRUE(token->Expiry.IsZero());
    }
    // Exactly one request must have arrived; a second one would mean that the exchange was
    // repeated.
    ASSERT_EQ(fake->Log().size(), 1u);
    EXPECT_EQ(fake->Log()[0].method, "POST");
  }
}

// Covers the three outcomes of an answer: a token, an auth::Error for a refused status, and a
// parse failure for an accepted status with an unusable body.
TEST(Token, StatusesAndAnswers) {
  const std::string ok = R"({"access_token":"at","token_type":"Bearer","expires_in":60})";
  struct Case {
    int status;
    std::string body;
    std::string error;  // empty: success; "auth": the token endpoint's error
  };
  // 300 and 301 sit on either side of the boundary in Token. The two cases with status 200 fail
  // later, in ParseWVNTAnswer: one is not JSON, the other has a number where a string belongs.
  const std::vector<Case> cases = {
      {300, ok, ""},
      {301, R"({"error":"moved"})", "auth"},
      {400, R"({"error_description":"nope"})", "auth"},
      {200, "not json", "credentials: cannot fetch token: "},
      {200, R"({"access_token":1})", "credentials: cannot fetch token: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    SCOPED_TRACE(c.body);
    auto fake = StartFake(Json::array({Step(c.status, c.body)}));
    ASSERT_NE(fake, nullptr);
    auto tp = NewTokenProvider(Account(fake->URL("/token")), WithAudience());
    ASSERT_TRUE(tp.has_value()) << tp.error().message();
    auto token = (*tp)->Token(base::Background());
    if (c.error.empty()) {
      ASSERT_TRUE(token.has_value()) << token.error().message();
      EXPECT_EQ(token->Value, "at");
    } else if (c.error == "auth") {
      ASSERT_FALSE(token.has_value());
      // The typed detail is looked up inside the general error, which is how a caller gets at the
      // status and body without parsing the message.
      const auto* detail = base::As<auth::Error>(token.error());
      ASSERT_NE(detail, nullptr) << token.error().message();
      ASSERT_TRUE(detail->response.has_value());
      EXPECT_EQ(detail->response->status_code, c.status);
      // MakeError redacts the body first; these bodies hold nothing that it alters, so they
      // compare equal.
      EXPECT_EQ(detail->body, c.body);
    } else {
      ASSERT_FALSE(token.has_value());
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      EXPECT_EQ(token.error().message().rfind(c.error, 0), 0u) << token.error().message();
    }
  }
}

// Checks the separation in both directions: the provider reaches the fake although the caller's
// client trusts another CA, and the caller's client still cannot reach it afterwards.
TEST(Token, OnlyTheProvidersOwnClientTrustsTheAccountsCA) {
  auto fake = StartFake(Json::array({Step(200, R"({"access_token":"at","token_type":"Bearer"})")}));
  ASSERT_NE(fake, nullptr);
  // The caller's client trusts an unrelated CA only; the provider keeps its time-out.
  auto caller_transport = std::make_shared<http::Transport>(
      http::TransportOptions{.proxy = nullptr, .root_cas_pem = cloud::testing::TestCA().other_ca_pem});
  auto caller = std::make_shared<const http::Client>(caller_transport, std::chrono::seconds(20));
  Options o = WithAudience();
  o.Client = caller;
  auto tp = NewTokenProvider(Account(fake->URL("/token")), o);
  ASSERT_TRUE(tp.has_value()) << tp.error().message();
  auto token = (*tp)->Token(base::Background());
  ASSERT_TRUE(token.has_value()) << token.error().message();

  // The same transport object with the same roots must remain, which rules out both a swapped
  // transport and an edited one.
  EXPECT_EQ(caller->transport(), caller_transport);
  EXPECT_EQ(caller_transport->options().root_cas_pem, cloud::testing::TestCA().other_ca_pem);
  auto direct = caller->Get(base::Background(), fake->URL("/token"));
  EXPECT_FALSE(direct.has_value()) << "the caller's client came to trust the account's CA";

  // A CA file without certificates trusts nothing.
  const std::string empty_ca = cloud::testing::TestCA().dir + "/wvnt_no_certs.pem";
  std::ofstream(empty_ca) << "no certificates here\n";
  auto f = Account(fake->URL("/token"));
  f.CertPath = empty_ca;
  auto untrusting = NewTokenProvider(f, WithAudience());
  // Construction succeeds even without a usable certificate; the refusal comes only when Token
  // tries to connect.
  ASSERT_TRUE(untrusting.has_value()) << untrusting.error().message();
  auto refused = (*untrusting)->Token(base::Background());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message().rfind("credentials: cannot fetch token: ", 0), 0u) << refused.error().message();
}

// Captures debug output from one successful exchange and searches it for both secrets.
TEST(Token, DebugRecordsLeaveOutTheJWTAndTheAccessToken) {
  std::mutex mu;
  std::string logged;
  // The handler refers to the mutex and the string by reference, so both are declared before the
  // logger and outlive it. The level must be debug, as the provider logs both records at that
  // level.
  auto logger = std::make_shared<internallog::Logger>(internallog::NewJSONHandler(
      [&](std::string_view line) {
        std::lock_guard lock(mu);
        logged.append(line).append("\n");
      },
      internallog::Level::kDebug));
  auto fake = StartFake(Json::array({Step(200, R"({"access_token":"secret-access","token_type":"Bearer"})")}));
  ASSERT_NE(fake, nullptr);
  Options o = WithAudience();
  o.Logger = logger;
  auto tp = NewTokenProvider(Account(fake->URL("/token")), o);
  ASSERT_TRUE(tp.has_value()) << tp.error().message();
  ASSERT_TRUE((*tp)->Token(base::Background()).has_value());
  // Taken only after Token has returned: the handler locks the same mutex, so holding it across
  // the call could deadlock.
  std::lock_guard lock(mu);
  // Both records must be present first, otherwise the searches for secrets below would pass on an
  // empty log.
  EXPECT_NE(logged.find("wvnt token request"), std::string::npos);
  EXPECT_NE(logged.find("wvnt token response"), std::string::npos);
  EXPECT_NE(logged.find(kAudience), std::string::npos);  // the payload itself is there
  EXPECT_EQ(logged.find("secret-access"), std::string::npos) << logged;
  // A compact JWS starts with the base64url of its header, '{"alg"...': "eyJ".
  EXPECT_EQ(logged.find("eyJ"), std::string::npos) << logged;
}

}  // namespace
}  // namespace cloud::auth::credentials::wvnt
