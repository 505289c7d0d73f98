/*
 * Checks AWS request signing and the subject tokens built on it. The signer is held against curl:
 * a loopback server captures a request signed by curl, and the same request signed at curl's own
 * timestamp must carry the same Authorization header. The provider tests call subjectToken with
 * environment variables, a local metadata server or a supplier object as the source, then unescape
 * the token into its JSON request and inspect the URL and headers. The AWS variables are cleared
 * before each provider test, since values set on the test machine would change where region and
 * credentials come from.
 */
#include "cloud/auth/credentials/externalaccount/aws.h"

#include <gtest/gtest.h>

#include <mutex>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/context.h"
#include "cloud/platform/http/client.h"
#include "cloud/platform/http/transport.h"
#include "cloud/platform/process/process.h"
#include "cloud/testing/kit.h"
#include "cloud/transport/hurm/internallog/internallog.h"

namespace cloud::auth::credentials::externalaccount {
namespace {

namespace http = platform::http;
namespace url = platform::url;
namespace walltime = platform::walltime;
using ::cloud::testing::ScopedEnv;

using ::cloud::testing::PlainClient;

// "20261215T174850Z" as a time.
walltime::Time ParseAmzDate(const std::string& s) {
  // Fields are cut out by fixed offset, so the 'T' at index 8 is skipped: in "20261215T174850Z"
  // the hour is the two digits at 9, the 17. A shorter text makes substr or stoi throw, so callers
  // check the length of 16 first.
  auto n = [&](std::size_t at, std::size_t len) { return std::stoi(s.substr(at, len)); };
  return walltime::Time::FromCivil(n(0, 4), n(4, 2), n(6, 2), n(9, 2), n(11, 2), n(13, 2), 0, 0).value();
}

// curl's own AWS Signature Version 4 of a POST without a body, as a capture server on loopback
// received it.
struct CurlSigned {
  std::string authorization;
  std::string amz_date;
  std::string url;  // with the capture server's port
};
// Runs curl once against a fresh capture server and returns what the server logged. On failure it
// records a test failure and returns with fields left empty, so the caller has to check the result
// before using it.
CurlSigned SignWithCurl(const std::string& host, const std::string& path_and_query, const std::string& region,
                        const std::string& session_token) {
  // A stdlib server: it takes a POST without Content-Length as one without a body.
  auto capture = cloud::testing::PythonServer::Start("echo_server.py");
  if (!capture) {
    ADD_FAILURE() << capture.error().message();
    return {};
  }
  const std::string port = std::to_string((*capture)->port());
  CurlSigned out{.authorization = "", .amz_date = "", .url = "http://" + host + ":" + port + path_and_query};
  platform::process::Command cmd;
  // The service name "sts" and the target-resource header enter the signature, so they have to
  // agree with what the test gives the signer. The --resolve option sends the invented host name
  // to loopback while the Host header keeps that name and port.
  cmd.argv = {"curl", "-s", "-o", "/dev/null", "-X", "POST", "--aws-sigv4", "aws:amz:" + region + ":sts", "--user",
              "AKIDEXAMPLE:wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "-H", "x-hlvn-cloud-target-resource: //pool/p",
              "--resolve", host + ":" + port + ":127.0.0.1"};
  // Without a session token the header is left out altogether rather than sent empty, because an
  // empty header would still be listed among the signed ones.
  if (!session_token.empty()) cmd.argv.insert(cmd.argv.end(), {"-H", "x-amz-security-token: " + session_token});
  cmd.argv.push_back(out.url);
  // Only PATH is passed on, so proxy variables of the test machine cannot divert the request from
  // the capture server.
  cmd.env = {"PATH=/usr/bin:/bin"};
  auto ran = platform::process::Run(base::Background(), cmd);
  EXPECT_TRUE(ran.has_value() && ran->exit_code == 0) << (ran ? ran->stderr_data : ran.error().message());
  const auto requests = (*capture)->Log();
  // Exactly one request is expected; a retry or a redirect would leave it unclear which signature
  // to compare.
  if (requests.size() != 1) {
    ADD_FAILURE() << "curl sent " << requests.size() << " requests";
    return out;
  }
  for (const auto& [name, value] : requests[0].headers) {
    if (name == "Authorization") out.authorization = value;
    if (name == "X-Amz-Date") out.amz_date = value;
  }
  return out;
}

// The same key pair that SignWithCurl passes to curl's --user option. Change both together, or the
// signatures stop matching.
const AwsSecurityCredentials kCreds{.AccessKeyID = "AKIDEXAMPLE",
                                    .SecretAccessKey = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY",
                                    .SessionToken = ""};

// Queries are given in sorted order here: this curl signs the query in the order written, where
// Signature Version 4 sorts it (CanonicalPathAndQuery covers the sorting).
TEST(AwsRequestSigner, AuthorizationAsCurlSignsIt) {
  struct Case {
    std::string name, path_and_query, region, session_token, signed_headers;
  };
  const std::vector<Case> cases = {
      {"session token", "?Action=GetCallerIdentity&Version=2011-06-15", "us-east-1", "session/token+=",
       "host;x-amz-date;x-amz-security-token;x-hlvn-cloud-target-resource"},
      {"no session token", "?Action=GetCallerIdentity&Version=2011-06-15", "eu-west-3", "",
       "host;x-amz-date;x-hlvn-cloud-target-resource"},
      {"path", "/a/b?Action=GetCallerIdentity&Version=2011-06-15", "ap-south-1", "",
       "host;x-amz-date;x-hlvn-cloud-target-resource"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CurlSigned curl = SignWithCurl("sts." + c.region + ".amazonaws.test", c.path_and_query, c.region,
                                         c.session_token);
    // Eight date digits, 'T', six time digits and 'Z' make 16. An empty result from SignWithCurl
    // stops the test here, before ParseAmzDate would throw on it.
    ASSERT_EQ(curl.amz_date.size(), 16u) << curl.amz_date;
    // Checks the reference itself before relying on it. The trailing comma ends the list, so an
    // extra header signed by curl would fail the search.
    EXPECT_NE(curl.authorization.find("SignedHeaders=" + c.signed_headers + ","), std::string::npos)
        << curl.authorization;

    // The URL carries the capture server's port, which is part of the signed Host value; a URL
    // without it would give another signature.
    auto req = http::NewRequest(base::Background(), "POST", curl.url);
    ASSERT_TRUE(req.has_value());
    req->header.Set("x-hlvn-cloud-target-resource", "//pool/p");
    AwsSecurityCredentials creds = kCreds;
    creds.SessionToken = c.session_token;
    const awsRequestSigner signer{.RegionName = c.region, .AwsSecurityCredentials = creds};
    // The time is part of what is signed, so the signer gets curl's timestamp instead of the
    // current time.
    signer.signRequest(*req, ParseAmzDate(curl.amz_date));
    // Comparing the whole header covers the credential scope, the signed header list and the
    // signature at once.
    EXPECT_EQ(req->header.Get("Authorization"), curl.authorization);
    EXPECT_EQ(req->header.Get("X-Amz-Date"), curl.amz_date);
    EXPECT_EQ(req->header.Get("Host"), req->url.host);
    EXPECT_EQ(req->header.Has("X-Amz-Security-Token"), !c.session_token.empty());
  }
}

TEST(AwsRequestSigner, CanonicalPathAndQuery) {
  struct Case {
    std::string url, path, query;
  };
  // In the second case "." is dropped, "b/.." cancels out, the double slash collapses and the
  // trailing slash goes, which leaves /a/c/d; the parameters are ordered by name and then by
  // value, so a=1 precedes a=3. The third case shows that an escaped slash stays escaped and a
  // plus sign stays a plus sign.
  const std::vector<Case> cases = {
      {"https://sts.us-east-1.amazonaws.test?Action=GetCallerIdentity&Version=2011-06-15", "/",
       "Action=GetCallerIdentity&Version=2011-06-15"},
      {"https://h.test/a/./b/../c//d/?b=2&a=3&a=1", "/a/c/d", "a=1&a=3&b=2"},
      {"https://h.test/x%2Fy?q=a+b", "/x%2Fy", "q=a+b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto u = url::Parse(c.url);
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(canonicalPath(*u), c.path);
    EXPECT_EQ(canonicalQuery(*u), c.query);
  }
}

// The instance metadata service fake (testing/cloud/imds_server.py).
std::unique_ptr<cloud::testing::PythonServer> StartIMDS(std::vector<std::string> args) {
  // A failed start is recorded here and yields null, so each test has to stop on a null server
  // before building a provider from it.
  auto server = cloud::testing::PythonServer::Start("imds_server.py", std::move(args));
  EXPECT_TRUE(server.has_value()) << server.error().message();
  return server ? std::move(*server) : nullptr;
}

// Every AWS variable unset for the scope.
struct CleanAwsEnv {
  // Declare this before any ScopedEnv that sets a value: members and locals are destroyed in
  // reverse order, so the test's own values are undone first and the machine's original ones come
  // back last.
  ScopedEnv region{"AWS_REGION", std::nullopt};
  ScopedEnv default_region{"AWS_DEFAULT_REGION", std::nullopt};
  ScopedEnv key{"AWS_ACCESS_KEY_ID", std::nullopt};
  ScopedEnv secret{"AWS_SECRET_ACCESS_KEY", std::nullopt};
  ScopedEnv token{"AWS_SESSION_TOKEN", std::nullopt};
};

// Builds a provider whose metadata URLs point at the fake server, which must therefore stay alive
// while the provider is used. The clock stands at 1700000000 seconds, which is 2023-11-14 22:13:20
// UTC, hence the 20231114T221320Z expected below. Nothing has to listen at the STS address,
// because the signed request is only serialised into the token.
awsSubjectProvider Provider(const cloud::testing::PythonServer& imds) {
  awsSubjectProvider p;
  p.EnvironmentID = "aws1";
  p.RegionURL = imds.URL("/latest/meta-data/placement/availability-zone");
  p.RegionalCredVerificationURL = "https://sts.{region}.amazonaws.test?Action=GetCallerIdentity&Version=2011-06-15";
  p.CredVerificationURL = imds.URL("/latest/meta-data/iam/security-credentials");
  p.IMDSv2SessionTokenURL = imds.URL("/latest/api/token");
  p.TargetResource = "//iam.example/pools/p";
  p.Client = PlainClient();
  p.clock = std::make_shared<base::FakeClock>(base::TimePoint(std::chrono::seconds(1700000000)));
  return p;
}

// The serialised request of a subject token.
nlohmann::ordered_json Decode(const std::string& token) {
  // Parsing is told not to throw, so malformed text gives a discarded value. The ordered JSON type
  // keeps the keys as they were written, which the check of the key order depends on.
  auto text = url::QueryUnescape(token);
  EXPECT_TRUE(text.has_value());
  return nlohmann::ordered_json::parse(text.value_or("null"), nullptr, false);
}

// Expects an object with a "headers" array, since a const lookup does not create an absent key.
// The order is kept, so callers can check it and then read values by index.
std::vector<std::string> HeaderKeys(const nlohmann::ordered_json& doc) {
  std::vector<std::string> keys;
  for (const auto& h : doc["headers"]) keys.push_back(h["key"].get<std::string>());
  return keys;
}

// With region and credentials all in the environment, the running fake server must see no traffic,
// not even the session token request whose URL is configured.
TEST(AwsSubjectProvider, EnvironmentRegionAndCredentialsSendNoMetadataRequest) {
  CleanAwsEnv clean;
  ScopedEnv region("AWS_REGION", "eu-north-1");
  ScopedEnv key("AWS_ACCESS_KEY_ID", "AKIDENV");
  ScopedEnv secret("AWS_SECRET_ACCESS_KEY", "env-secret");
  ScopedEnv token("AWS_SESSION_TOKEN", "env-session");
  auto imds = StartIMDS({});
  ASSERT_NE(imds, nullptr);
  awsSubjectProvider p = Provider(*imds);
  EXPECT_EQ(p.providerType(), "aws");
  auto got = p.subjectToken(base::Background());
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_TRUE(imds->Log().empty());

  // Escaped as a query component: no blank, quote or brace survives.
  EXPECT_EQ(got->find_first_of(" \"{}"), std::string::npos);
  const nlohmann::ordered_json doc = Decode(*got);
  EXPECT_EQ(std::vector<std::string>({"url", "method", "headers"}),
            std::vector<std::string>({doc.begin().key(), std::next(doc.begin()).key(), std::next(doc.begin(), 2).key()}))
      << doc.dump();
  EXPECT_EQ(doc["url"], "https://sts.eu-north-1.amazonaws.test?Action=GetCallerIdentity&Version=2011-06-15");
  EXPECT_EQ(doc["method"], "POST");
  // The headers come out sorted by name, and the indexes used below rely on that order: 0 is
  // Authorization and 4 the target resource.
  EXPECT_EQ(HeaderKeys(doc), (std::vector<std::string>{"Authorization", "Host", "X-Amz-Date", "X-Amz-Security-Token",
                                                       "X-Hlvn-Cloud-Target-Resource"}));
  const std::string auth = doc["headers"][0]["value"];
  // rfind with position 0 tests for a prefix. The signature after it is left open here, as its
  // value is already compared with curl's in the signer test.
  EXPECT_EQ(auth.rfind("AWS4-HMAC-SHA256 Credential=AKIDENV/20231114/eu-north-1/sts/aws4_request, "
                       "SignedHeaders=host;x-amz-date;x-amz-security-token;x-hlvn-cloud-target-resource, Signature=",
                       0),
            0u)
      << auth;
  EXPECT_EQ(doc["headers"][1]["value"], "sts.eu-north-1.amazonaws.test");
  EXPECT_EQ(doc["headers"][2]["value"], "20231114T221320Z");
  EXPECT_EQ(doc["headers"][3]["value"], "env-session");
  EXPECT_EQ(doc["headers"][4]["value"], "//iam.example/pools/p");
}

// Credentials come from the environment and only the region from the metadata server. The zone
// "us-east-1a" has to lose its last letter to become the region "us-east-1".
TEST(AwsSubjectProvider, MetadataRegionWithTheSessionToken) {
  CleanAwsEnv clean;
  ScopedEnv key("AWS_ACCESS_KEY_ID", "AKIDENV");
  ScopedEnv secret("AWS_SECRET_ACCESS_KEY", "env-secret");
  auto imds = StartIMDS({"--session-token", "imds-session", "--zone", "us-east-1a"});
  ASSERT_NE(imds, nullptr);
  auto got = Provider(*imds).subjectToken(base::Background());
  ASSERT_TRUE(got.has_value()) << got.error().message();
  const nlohmann::ordered_json doc = Decode(*got);
  EXPECT_EQ(doc["url"], "https://sts.us-east-1.amazonaws.test?Action=GetCallerIdentity&Version=2011-06-15");
  // No session token of the credentials: no security-token header.
  EXPECT_EQ(HeaderKeys(doc), (std::vector<std::string>{"Authorization", "Host", "X-Amz-Date", "X-Hlvn-Cloud-Target-Resource"}));

  const auto log = imds->Log();
  // The session token has to be fetched first, since the zone request presents it. Stopping on a
  // wrong count keeps the indexed reads below in range.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].method, "PUT");
  EXPECT_EQ(log[0].target, "/latest/api/token");
  auto header = [](const cloud::testing::LoggedRequest& r, const std::string& name) {
    for (const auto& [k, v] : r.headers) {
      if (k == name) return v;
    }
    // The marker tells an absent header from one that was sent with an empty value.
    return std::string("<none>");
  };
  EXPECT_EQ(header(log[0], "X-Aws-Ec2-Metadata-Token-Ttl-Seconds"), "300");
  EXPECT_EQ(log[1].target, "/latest/meta-data/placement/availability-zone");
  EXPECT_EQ(header(log[1], "X-Aws-Ec2-Metadata-Token"), "imds-session");
}

// Region and credentials both come from the metadata server here. A key id and a secret are
// required, while an absent "Token" is accepted, as the last case shows. For a failed role request
// the error repeats the response body.
TEST(AwsSubjectProvider, MetadataCredentials) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string error;  // empty: success
  };
  const std::vector<Case> cases = {
      {"role credentials", {"--credentials", R"({"Code":"Success","AccessKeyId":"AKIDMD","SecretAccessKey":"s","Token":"t"})"}, ""},
      {"no access key id", {"--credentials", R"({"SecretAccessKey":"s","Token":"t"})"},
       "credentials: missing AccessKeyId credential"},
      {"no secret", {"--credentials", R"({"AccessKeyId":"AKIDMD"})"}, "credentials: missing SecretAccessKey credential"},
      {"role not found", {"--role", "no such role", "--role-status", "404"},
       "credentials: unable to retrieve AWS role name - no such role"},
      {"empty zone", {"--zone", "", "--credentials", R"({"AccessKeyId":"AKIDMD","SecretAccessKey":"s"})"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CleanAwsEnv clean;
    auto imds = StartIMDS(c.args);
    ASSERT_NE(imds, nullptr);
    awsSubjectProvider p = Provider(*imds);
    // These cases run without a session token endpoint, so metadata must be readable without that
    // first step.
    p.IMDSv2SessionTokenURL.clear();
    auto got = p.subjectToken(base::Background());
    if (!c.error.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().message();
    const nlohmann::ordered_json doc = Decode(*got);
    const std::string auth = doc["headers"][0]["value"];
    EXPECT_EQ(auth.rfind("AWS4-HMAC-SHA256 Credential=AKIDMD/20231114/", 0), 0u) << auth;
    // An empty zone has no last letter to drop and gives an empty region, which shows as two
    // adjacent dots in the host and two adjacent slashes in the credential scope.
    if (c.name == "empty zone") {
      EXPECT_EQ(doc["url"], "https://sts..amazonaws.test?Action=GetCallerIdentity&Version=2011-06-15");
      EXPECT_NE(auth.find("/20231114//sts/aws4_request"), std::string::npos) << auth;
    }
  }
}

TEST(AwsSubjectProvider, DebugRecordsLeaveOutSessionTokenAndCredentials) {
  CleanAwsEnv clean;
  std::mutex mu;
  std::string logged;
  // The handler refers to the mutex and the buffer above, which are declared first so that they
  // outlive the logger.
  auto logger = std::make_shared<transport::hurm::internallog::Logger>(transport::hurm::internallog::NewJSONHandler(
      [&](std::string_view line) {
        std::lock_guard lock(mu);
        logged.append(line).append("\n");
      },
      transport::hurm::internallog::Level::kDebug));
  auto imds = StartIMDS({"--session-token", "secret-session", "--credentials",
                         R"({"AccessKeyId":"AKIDMD","SecretAccessKey":"secret-key","Token":"secret-token"})"});
  ASSERT_NE(imds, nullptr);
  awsSubjectProvider p = Provider(*imds);
  p.logger = logger;
  ASSERT_TRUE(p.subjectToken(base::Background()).has_value());
  // Taken only after subjectToken has returned: the handler locks the same mutex, so holding it
  // during the call would block the logging.
  std::lock_guard lock(mu);
  // Shows that debug records were written at all; with an empty log the search for secrets below
  // would prove nothing.
  for (const char* message : {"aws session token response", "aws metadata role response",
                              "aws security credential request", "aws region response"}) {
    EXPECT_NE(logged.find(message), std::string::npos) << message;
  }
  for (const char* secret : {"secret-session", "secret-key", "secret-token"}) {
    EXPECT_EQ(logged.find(secret), std::string::npos) << secret << " in\n" << logged;
  }
}

// Each step removes the cause of the previous error and expects the next one. In the second step
// neither credentials nor region can be found and the credentials error is the one reported, so
// credentials are settled before the region.
TEST(AwsSubjectProvider, MissingEndpointsAndClient) {
  CleanAwsEnv clean;
  awsSubjectProvider p;
  // Nothing is contacted at this address, because the absent client is reported first.
  p.CredVerificationURL = "http://127.0.0.1:1/role";
  auto no_client = p.subjectToken(base::Background());
  ASSERT_FALSE(no_client.has_value());
  EXPECT_EQ(no_client.error().message(), "credentials: no HTTP client for the AWS metadata service");
  p.CredVerificationURL.clear();
  p.Client = PlainClient();
  auto no_role = p.subjectToken(base::Background());
  ASSERT_FALSE(no_role.has_value());
  EXPECT_EQ(no_role.error().message(),
            "credentials: unable to determine the AWS metadata server security credentials endpoint");
  ScopedEnv key("AWS_ACCESS_KEY_ID", "AKIDENV");
  ScopedEnv secret("AWS_SECRET_ACCESS_KEY", "env-secret");
  auto no_region = p.subjectToken(base::Background());
  ASSERT_FALSE(no_region.has_value());
  EXPECT_EQ(no_region.error().message(), "credentials: unable to determine AWS region");
}

// A supplier takes the place of both the environment and the metadata server. No HTTP client is
// set and RegionURL points nowhere useful, so falling back to metadata would make the call fail.
TEST(AwsSubjectProvider, SupplierGivesRegionAndCredentials) {
  struct Supplier final : AwsSecurityCredentialsProvider {
    base::Result<std::string> AwsRegion(const base::ContextPtr&, const RequestOptions& o) const override {
      // Answers "wrong" unless the provider hands over its own reqOpts, so the region in the final
      // URL also proves that the options arrived.
      return o.Audience == "//pool" ? "sa-east-1" : "wrong";
    }
    // The return type needs its namespace because the method of the same name hides the type
    // inside this class.
    base::Result<externalaccount::AwsSecurityCredentials> AwsSecurityCredentials(const base::ContextPtr&,
                                                                                 const RequestOptions&) const override {
      // The metadata checks do not apply: an empty key id is signed as it is.
      return externalaccount::AwsSecurityCredentials{.AccessKeyID = "", .SecretAccessKey = "s", .SessionToken = ""};
    }
  };
  CleanAwsEnv clean;
  awsSubjectProvider p;
  p.securityCredentialsProvider = std::make_shared<Supplier>();
  p.reqOpts = {.Audience = "//pool", .SubjectTokenType = "urn:ietf:params:aws:token-type:aws4_request"};
  p.RegionURL = "http://127.0.0.1:1/never";
  EXPECT_EQ(p.providerType(), "programmatic");
  auto got = p.subjectToken(base::Background());
  ASSERT_TRUE(got.has_value()) << got.error().message();
  const nlohmann::ordered_json doc = Decode(*got);
  EXPECT_NE(doc["url"].get<std::string>().find("sa-east-1"), std::string::npos) << doc.dump();
  // The key id comes directly before the slash that opens the scope, so an empty one leaves
  // "Credential=/".
  EXPECT_NE(doc["headers"][0]["value"].get<std::string>().find("Credential=/"), std::string::npos) << doc.dump();
  // No target resource: no such header.
  EXPECT_EQ(HeaderKeys(doc), (std::vector<std::string>{"Authorization", "Host", "X-Amz-Date"}));
}

}  // namespace
}  // namespace cloud::auth::credentials::externalaccount
