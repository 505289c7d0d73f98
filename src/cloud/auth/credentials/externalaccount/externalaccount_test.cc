/*
 * Checks how external account options are validated, completed and turned into a token provider,
 * and what that provider then sends. Most cases begin with FileOptions, a valid file-sourced
 * record, and alter it before passing it to a single step such as validate,
 * newSubjectTokenProvider or client, or to NewTokenProvider as a whole. Token then obtains a
 * subject token and trades it at a token service run as a local peer, whose scripted expectations
 * and log show what arrived. Environment variables and deployment values are replaced through
 * scoped objects, which have to be in place before the calls that read them and outlive those
 * calls.
 */
#include "cloud/auth/credentials/externalaccount/externalaccount.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/context.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/testutil/temp_dir.h"
#include "cloud/auth/credentials/externalaccount/aws.h"
#include "cloud/auth/credentials/externalaccount/executable.h"
#include "cloud/auth/credentials/externalaccount/subject_sources.h"
#include "cloud/auth/credentials/externalaccount/x509.h"
#include "cloud/deployment/deployment.h"
#include "cloud/deployment/testing/values.h"
#include "cloud/platform/http/client.h"
#include "cloud/platform/http/transport.h"
#include "cloud/platform/url/url.h"
#include "cloud/platform/walltime/walltime.h"
#include "cloud/testing/kit.h"
#include "cloud/transport/hurm/version.h"

namespace cloud::auth::credentials::externalaccount {
namespace {

namespace credsfile = internal::credsfile;
namespace http = platform::http;
using cloud::testing::ScopedEnv;
using Json = nlohmann::json;

// Used by both FileOptions and ExchangeForm, so the type put in the options is also the
// subject_token_type expected in the form.
constexpr const char* kJWTType = "urn:ietf:params:oauth:token-type:jwt";

using ::cloud::testing::PlainClient;

// An HTTP client that counts what it would send and sends nothing.
struct RecordingClient {
  // Must stay declared before client: members are initialised in declaration order, and client's
  // initialiser captures this pointer. The lambda holds its own shared copy, so the count stays
  // valid and common to all copies of the struct.
  std::shared_ptr<std::atomic<int>> sent = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<const http::Client> client = std::make_shared<const http::Client>(
      std::make_shared<http::RoundTripperFunc>([sent = sent](const http::Request&) -> base::Result<http::Response> {
        // Counts before failing, so a request that was attempted shows up even though its caller
        // only gets an error.
        ++*sent;
        return base::Fail(base::Error("recording client: nothing is sent"));
      }));
};

// The identity service's host in the default universe, as workforce audiences name it.
std::string IAMHost() {
  // Reads the deployment values at the time of the call, so an audience built while a ScopedValues
  // is in force names that host.
  const deployment::Values& v = deployment::Get();
  return deployment::FillUniverseDomain(v.iam_host_template, v.default_universe_domain);
}
// Has no projects segment, unlike the workload form below. Validate accepts a
// WorkforcePoolUserProject with this audience and refuses it with the workload one.
std::string WorkforceAudience() { return "//" + IAMHost() + "/locations/global/workforcePools/pool/providers/p"; }
std::string WorkloadAudience() {
  return "//" + IAMHost() + "/projects/1/locations/global/workloadIdentityPools/pool/providers/p";
}

// Credential sources with the members a test sets (the records have no member defaults).
credsfile::CredentialSource WithFile(std::string file) {
  credsfile::CredentialSource cs;
  cs.File = std::move(file);
  return cs;
}
// A timeout left at 0 counts as not given: ChoosesTheSource expects it to become 30 seconds, not
// to fail the range check.
credsfile::ExecutableConfig Command(std::string command, std::int64_t timeout_millis = 0) {
  credsfile::ExecutableConfig e;
  e.Command = std::move(command);
  e.TimeoutMillis = timeout_millis;
  return e;
}
// Takes both settings so that the two refused pairs, neither set and both set, can be built as
// easily as the two accepted ones.
credsfile::CertificateConfig Certificate(bool use_default, std::string location) {
  credsfile::CertificateConfig c;
  c.UseDefaultCertificateConfig = use_default;
  c.CertificateConfigLocation = std::move(location);
  return c;
}

// A certificate configuration naming the test CA's client certificate as the workload's.
std::string WorkloadConfig(const base::testutil::TempDir& dir) {
  const std::string path = dir.Path("certificate_config.json");
  // The stream is a temporary, destroyed at the end of this statement. The file is therefore
  // flushed and closed before its path is returned to a caller that will read it.
  std::ofstream(path) << Json{{"cert_configs",
                              {{"workload",
                                {{"cert_path", cloud::testing::TestCA().client_cert},
                                 {"key_path", cloud::testing::TestCA().client_key}}}}}}
                             .dump();
  return path;
}

// The valid baseline that cases change. The file need not exist for validate or NewTokenProvider
// to succeed, as it is read only when a token is asked for. The token URL is only a placeholder,
// so a test that performs an exchange must point TokenURL at its own server.
Options FileOptions(const std::string& file) {
  return Options{.Audience = WorkloadAudience(),
                 .SubjectTokenType = kJWTType,
                 .TokenURL = "http://127.0.0.1:1/v1/token",
                 .CredentialSource = WithFile(file),
                 .Client = PlainClient()};
}

// Puts the audience it was given into the token, so a test can tell from the result alone that the
// request options reached the caller's supplier.
class CallerToken final : public SubjectTokenProvider {
 public:
  base::Result<std::string> SubjectToken(const base::ContextPtr&, const RequestOptions& opts) const override {
    return "caller-token-for-" + opts.Audience;
  }
};

// Returns a fixed region and fixed keys, which lets the AWS path run without AWS environment
// variables or a metadata server.
class CallerAws final : public AwsSecurityCredentialsProvider {
 public:
  base::Result<std::string> AwsRegion(const base::ContextPtr&, const RequestOptions&) const override {
    return std::string("eu-west-3");
  }
  // The method has the same name as the type it returns. Inside the class the bare name finds the
  // method, so the type has to be qualified with its namespace.
  base::Result<externalaccount::AwsSecurityCredentials> AwsSecurityCredentials(const base::ContextPtr&,
                                                                               const RequestOptions&) const override {
    return externalaccount::AwsSecurityCredentials{.AccessKeyID = "AKID", .SecretAccessKey = "secret"};
  }
};

// Binary mode keeps the bytes as given, and the temporary stream is closed before the function
// returns, so the content can be read straight away.
void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Records a failed start with EXPECT_TRUE and returns null, because the ASSERT macros can only be
// used in functions returning void. Callers therefore check for null with ASSERT_NE before using
// the server.
std::unique_ptr<cloud::testing::PythonServer> StartPeer(const char* script, std::vector<std::string> args) {
  auto server = cloud::testing::PythonServer::Start(script, std::move(args));
  EXPECT_TRUE(server.has_value()) << server.error().message();
  return server ? std::move(*server) : nullptr;
}
// The security token service fake working through `script` (its last step answers every further
// request).
std::unique_ptr<cloud::testing::PythonServer> StartSTS(const Json& script) {
  // The whole script travels as JSON text in a single argument.
  return StartPeer("sts_server.py", {"--script", script.dump()});
}
// A script of one step without an "expect" member. As the last step it goes on answering, which
// lets EachSourceReportsItsName run six exchanges against one server.
const Json kAnyExchange = Json::array(
    {{{"body", R"({"access_token": "sts-token", "token_type": "Bearer", "expires_in": 3600})"}}});

// Compares names without regard to case and returns the first match. A missing header gives an
// empty string, so it can't be told apart from one sent with an empty value.
std::string HeaderOf(const cloud::testing::LoggedRequest& req, std::string_view name) {
  for (const auto& [k, v] : req.headers) {
    if (base::AsciiLower(k) == base::AsciiLower(name)) return v;
  }
  return "";
}

// Each case breaks a valid record in its own way and names the one message expected. Where several
// things are wrong the earliest check wins: the empty record lacks audience, token type and
// source, but only the audience is reported.
TEST(Validate, ChecksInOrder) {
  struct Case {
    const char* name;
    std::function<void(Options&)> change;
    const char* want;  // nullptr: valid
  };
  const Case cases[] = {
      {"nothing set", [](Options& o) { o = Options{}; }, "externalaccount: Audience must be set"},
      {"no token type", [](Options& o) { o.SubjectTokenType.clear(); o.CredentialSource.reset(); },
       "externalaccount: Subject token type must be set"},
      {"workforce project, workload audience", [](Options& o) { o.WorkforcePoolUserProject = "proj"; },
       "externalaccount: workforce_pool_user_project should not be set for non-workforce pool credentials"},
      {"workforce project, host dots not literal",
       [](Options& o) {
         // Swaps each dot of the host for an x. If the host were matched as a pattern with its
         // dots unescaped, a dot would match the x and this audience would pass as a workforce
         // one.
         std::string host = IAMHost();
         std::replace(host.begin(), host.end(), '.', 'x');
         o.Audience = "//" + host + "/locations/global/workforcePools/pool";
         o.WorkforcePoolUserProject = "proj";
       },
       "externalaccount: workforce_pool_user_project should not be set for non-workforce pool credentials"},
      {"workforce project, empty location",
       [](Options& o) {
         // Nothing stands between the two slashes after "locations". A workforce audience needs at
         // least one character there, so this one is treated as non-workforce.
         o.Audience = "//" + IAMHost() + "/locations//workforcePools/pool";
         o.WorkforcePoolUserProject = "proj";
       },
       "externalaccount: workforce_pool_user_project should not be set for non-workforce pool credentials"},
      {"workforce project, workforce audience",
       [](Options& o) {
         o.Audience = WorkforceAudience();
         o.WorkforcePoolUserProject = "proj";
       },
       nullptr},
      {"no source", [](Options& o) { o.CredentialSource.reset(); },
       "externalaccount: one of CredentialSource, SubjectTokenProvider, or AwsSecurityCredentialsProvider must be set"},
      {"source and caller token", [](Options& o) { o.SubjectTokenProvider = std::make_shared<CallerToken>(); },
       "externalaccount: only one of CredentialSource, SubjectTokenProvider, or AwsSecurityCredentialsProvider must "
       "be set"},
      {"caller token and caller AWS",
       [](Options& o) {
         // The file source has to go first. Otherwise it would clash with the caller's suppliers
         // by itself and the case would not show that those two exclude each other.
         o.CredentialSource.reset();
         o.SubjectTokenProvider = std::make_shared<CallerToken>();
         o.AwsSecurityCredentialsProvider = std::make_shared<CallerAws>();
       },
       "externalaccount: only one of CredentialSource, SubjectTokenProvider, or AwsSecurityCredentialsProvider must "
       "be set"},
      {"caller AWS alone",
       [](Options& o) {
         o.CredentialSource.reset();
         o.AwsSecurityCredentialsProvider = std::make_shared<CallerAws>();
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Options o = FileOptions("/nonexistent/token");
    c.change(o);
    // A valid record gives an Error that converts to false, so success is tested by that
    // conversion and failure by the exact message.
    const base::Error err = validate(o);
    if (c.want == nullptr) {
      EXPECT_FALSE(err) << err.message();
    } else {
      EXPECT_EQ(err.message(), c.want);
    }
  }
}

// An empty TokenURL is built from the service's host template, using the record's UniverseDomain
// if it has one and the default domain otherwise. A URL that is already set is kept.
TEST(ResolveTokenURL, DefaultsToTheSecurityTokenServiceOfTheUniverse) {
  deployment::Values v = deployment::Get();
  v.default_universe_domain = "default-universe.test";
  // UNIVERSE_DOMAIN is the part that gets replaced: with the domain other.test the template yields
  // sts.other.test, and the scheme and /v1/token are added around it.
  v.sts_host_template = "sts.UNIVERSE_DOMAIN";
  // Stays in force to the end of the test, so the NewTokenProvider call at the bottom sees the
  // same default domain.
  deployment::testing::ScopedValues scoped(v);

  Options o;
  resolveTokenURL(o);
  EXPECT_EQ(o.TokenURL, "https://sts.default-universe.test/v1/token");
  o = Options{.UniverseDomain = "other.test"};
  resolveTokenURL(o);
  EXPECT_EQ(o.TokenURL, "https://sts.other.test/v1/token");
  // Carries the placeholder in its query on purpose: if resolveTokenURL also filled in URLs given
  // by the caller, the text would come back changed.
  o = Options{.TokenURL = "http://127.0.0.1:9/custom?x=UNIVERSE_DOMAIN", .UniverseDomain = "other.test"};
  resolveTokenURL(o);
  EXPECT_EQ(o.TokenURL, "http://127.0.0.1:9/custom?x=UNIVERSE_DOMAIN");

  // NewTokenProvider completes the caller's record.
  Options caller = FileOptions("/nonexistent/token");
  // FileOptions sets a URL, and a URL that is set is left alone, so it must be cleared for the
  // default to be filled in.
  caller.TokenURL.clear();
  // The options are passed as an lvalue and written to, which is how the resolved URL can be read
  // from caller afterwards. No token is requested, so the nonexistent file does not matter.
  ASSERT_TRUE(NewTokenProvider(caller).has_value());
  EXPECT_EQ(caller.TokenURL, "https://sts.default-universe.test/v1/token");
}

// Runs newSubjectTokenProvider over a table of sources and checks the kind of provider chosen or
// the error. Several rows leave two sources set to fix the precedence: an aws environment before a
// file, a file before a URL, and a URL before an executable.
TEST(NewSubjectTokenProvider, ChoosesTheSource) {
  struct Case {
    const char* name;
    std::function<void(Options&, credsfile::CredentialSource&)> change;
    const char* want_type;   // nullptr: an error
    // The default initialisers here and on check let a row stop after the fields it needs.
    const char* want_error = nullptr;  // when want_type is nullptr
    // Runs only when a provider was created. It looks at the concrete type's fields to see that
    // the settings were copied to the right places.
    std::function<void(const subjectTokenProvider&)> check = nullptr;
  };
  // Clears the file, which would otherwise be chosen before the executable. The rows that use this
  // probe both ends of the range: 5000 and 120000 ms are accepted, while 4999, 120001 and -1 are
  // refused.
  const auto executable = [](std::int64_t millis) {
    return [millis](Options&, credsfile::CredentialSource& cs) {
      cs.File.clear();
      cs.Executable = Command("/bin/true", millis);
    };
  };
  const auto timeout_is = [](base::Duration want) {
    return [want](const subjectTokenProvider& p) {
      // Casting to a reference throws std::bad_cast if the provider is of another type, so a wrong
      // choice fails the test and no null pointer is dereferenced.
      EXPECT_EQ(dynamic_cast<const executableSubjectProvider&>(p).Timeout, want);
    };
  };
  // The escapes are the UTF-8 bytes of an em dash. The space after the last one matters: a
  // hexadecimal digit in its place would be taken as part of the escape.
  const char* const kTimeoutRange =
      "credentials: invalid `timeout_millis` field \xE2\x80\x94 executable timeout must be between 5 and 120 seconds";
  // For environment ids, the text after "aws" is parsed as a signed number. "aws+1" gives 1 and is
  // accepted, "aws2" and "aws-1" parse but are unsupported versions, and "awsX" and "aws+-1" do
  // not parse at all. A bare "aws" is not taken as an AWS source, so the file is used.
  const Case cases[] = {
      {"caller AWS supplier", [](Options& o, credsfile::CredentialSource&) {
         // Destroys the object that the second parameter refers to. A case that resets the source
         // must not use that parameter afterwards, and here it is left unnamed.
         o.CredentialSource.reset();
         o.AwsSecurityCredentialsProvider = std::make_shared<CallerAws>();
       }, "programmatic", nullptr, [](const subjectTokenProvider& p) {
         const auto& aws = dynamic_cast<const awsSubjectProvider&>(p);
         EXPECT_EQ(aws.TargetResource, WorkloadAudience());
         // Region and keys come from the caller, so this provider is given no HTTP client. The
         // aws1 case below expects one, because its region and keys are fetched from URLs.
         EXPECT_EQ(aws.Client, nullptr);
         EXPECT_EQ(aws.reqOpts.SubjectTokenType, kJWTType);
       }},
      {"caller token", [](Options& o, credsfile::CredentialSource&) {
         o.CredentialSource.reset();
         o.SubjectTokenProvider = std::make_shared<CallerToken>();
       }, "programmatic", nullptr, [](const subjectTokenProvider& p) {
         EXPECT_EQ(p.subjectToken(base::Background()).value(), "caller-token-for-" + WorkloadAudience());
       }},
      {"aws1 before a file", [](Options&, credsfile::CredentialSource& cs) {
         // The file from FileOptions is still set, so this row also shows that the aws environment
         // id is considered first.
         cs.EnvironmentID = "aws1";
         cs.RegionURL = "http://127.0.0.1:9/region";
         cs.URL = "http://127.0.0.1:9/credentials";
         // A decoy. The provider's CredVerificationURL is filled from the source's URL member, not
         // from the member with the same name, so this value must not turn up in the check below.
         cs.CredVerificationURL = "http://127.0.0.1:9/not-this-one";
         cs.RegionalCredVerificationURL = "https://sts.{region}.aws.test";
         cs.IMDSv2SessionTokenURL = "http://127.0.0.1:9/session";
       }, "aws", nullptr, [](const subjectTokenProvider& p) {
         const auto& aws = dynamic_cast<const awsSubjectProvider&>(p);
         EXPECT_EQ(aws.EnvironmentID, "aws1");
         EXPECT_EQ(aws.RegionURL, "http://127.0.0.1:9/region");
         EXPECT_EQ(aws.CredVerificationURL, "http://127.0.0.1:9/credentials");
         // The {region} marker is still there: creating the provider does not fill it in.
         EXPECT_EQ(aws.RegionalCredVerificationURL, "https://sts.{region}.aws.test");
         EXPECT_EQ(aws.IMDSv2SessionTokenURL, "http://127.0.0.1:9/session");
         EXPECT_EQ(aws.TargetResource, WorkloadAudience());
         EXPECT_NE(aws.Client, nullptr);
       }},
      {"aws+1", [](Options&, credsfile::CredentialSource& cs) { cs.EnvironmentID = "aws+1"; }, "aws", nullptr},
      {"aws2", [](Options&, credsfile::CredentialSource& cs) { cs.EnvironmentID = "aws2"; }, nullptr,
       "credentials: aws version '2' is not supported in the current build"},
      {"aws-1", [](Options&, credsfile::CredentialSource& cs) { cs.EnvironmentID = "aws-1"; }, nullptr,
       "credentials: aws version '-1' is not supported in the current build"},
      {"awsX", [](Options&, credsfile::CredentialSource& cs) { cs.EnvironmentID = "awsX"; }, nullptr,
       "credentials: unable to parse credential source"},
      {"aws+-1", [](Options&, credsfile::CredentialSource& cs) { cs.EnvironmentID = "aws+-1"; }, nullptr,
       "credentials: unable to parse credential source"},
      {"aws alone falls through to the file", [](Options&, credsfile::CredentialSource& cs) { cs.EnvironmentID = "aws"; },
       "file"},
      {"file before URL", [](Options&, credsfile::CredentialSource& cs) { cs.URL = "http://127.0.0.1:9/t"; }, "file"},
      {"URL before executable", [](Options&, credsfile::CredentialSource& cs) {
         // Only the file is cleared. The executable is set alongside the URL, so the URL has to
         // win for this row to pass.
         cs.File.clear();
         cs.URL = "http://127.0.0.1:9/t";
         cs.Headers = {{"Metadata", "True"}};
         cs.Executable = Command("/bin/true");
       }, "url", nullptr, [](const subjectTokenProvider& p) {
         const auto& url = dynamic_cast<const urlSubjectProvider&>(p);
         EXPECT_EQ(url.URL, "http://127.0.0.1:9/t");
         EXPECT_EQ(url.Headers.at("Metadata"), "True");
       }},
      {"executable, no command", [](Options&, credsfile::CredentialSource& cs) {
         cs.File.clear();
         cs.Executable = Command("");
       }, nullptr, "credentials: missing `command` field \xE2\x80\x94 executable command must be provided"},
      {"executable 0 ms", executable(0), "executable", nullptr, timeout_is(std::chrono::seconds(30))},
      {"executable 4999 ms", executable(4999), nullptr, kTimeoutRange},
      {"executable 5000 ms", executable(5000), "executable", nullptr, timeout_is(std::chrono::seconds(5))},
      {"executable 120000 ms", executable(120000), "executable", nullptr, timeout_is(std::chrono::seconds(120))},
      {"executable 120001 ms", executable(120001), nullptr, kTimeoutRange},
      {"executable -1 ms", executable(-1), nullptr, kTimeoutRange},
      {"certificate, neither setting", [](Options&, credsfile::CredentialSource& cs) {
         // The certificate rows pin down that exactly one of the two settings must be given:
         // neither and both are refused, each with its own message.
         cs.File.clear();
         cs.Certificate = Certificate(false, "");
       }, nullptr, "credentials: \"certificate\" object must either specify a certificate_config_location or "
                   "use_default_certificate_config should be true"},
      {"certificate, both settings", [](Options&, credsfile::CredentialSource& cs) {
         cs.File.clear();
         cs.Certificate = Certificate(true, "/etc/cfg.json");
       }, nullptr, "credentials: \"certificate\" object cannot specify both a certificate_config_location and "
                   "use_default_certificate_config=true"},
      {"certificate with a location", [](Options&, credsfile::CredentialSource& cs) {
         cs.File.clear();
         cs.Certificate = Certificate(false, "/etc/cfg.json");
         // The trust chain is independent of the choice between location and default
         // configuration, and is handed on to the provider unchanged.
         cs.Certificate->TrustChainPath = "/etc/chain.pem";
       }, "x509", nullptr, [](const subjectTokenProvider& p) {
         const auto& x509 = dynamic_cast<const x509Provider&>(p);
         EXPECT_EQ(x509.TrustChainPath, "/etc/chain.pem");
         EXPECT_EQ(x509.ConfigFilePath, "/etc/cfg.json");
       }},
      {"certificate, default configuration", [](Options&, credsfile::CredentialSource& cs) {
         cs.File.clear();
         cs.Certificate = Certificate(true, "");
       }, "x509", nullptr, [](const subjectTokenProvider& p) {
         // Choosing the default configuration leaves the path empty at this stage; no file is
         // looked up while the provider is being created.
         EXPECT_EQ(dynamic_cast<const x509Provider&>(p).ConfigFilePath, "");
       }},
      {"nothing usable", [](Options&, credsfile::CredentialSource& cs) { cs = credsfile::CredentialSource(); }, nullptr,
       "credentials: unable to parse credential source"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh record, so what one row clears or sets can't carry over to the next.
    Options o = FileOptions("/var/run/token");
    c.change(o, *o.CredentialSource);
    auto p = newSubjectTokenProvider(o);
    if (c.want_type == nullptr) {
      // An ASSERT leaves the whole test, later rows included. It is needed here because the next
      // line reads the error, which is only there if the call failed.
      ASSERT_FALSE(p.has_value());
      EXPECT_EQ(p.error().message(), c.want_error);
      continue;
    }
    ASSERT_TRUE(p.has_value()) << p.error().message();
    EXPECT_EQ((*p)->providerType(), c.want_type);
    if (c.check) c.check(**p);
  }
}

TEST(NewTokenProvider, RefusesACertificateObjectWithBothSettingsBeforeAnyRequest) {
  RecordingClient nothing;
  Options o = FileOptions("");
  o.CredentialSource->File.clear();
  o.CredentialSource->Certificate = Certificate(true, "/etc/cfg.json");
  o.Client = nothing.client;
  // Marks the client as the default one, the situation in which a certificate source may replace
  // it with a mutual TLS client. The conflict between the settings has to be reported on that path
  // too.
  o.IsDefaultClient = true;
  auto tp = NewTokenProvider(o);
  ASSERT_FALSE(tp.has_value());
  EXPECT_EQ(tp.error().message(),
            "credentials: \"certificate\" object cannot specify both a certificate_config_location and "
            "use_default_certificate_config=true");
  // A count of zero shows that the error came from checking the options and not from a request
  // that failed.
  EXPECT_EQ(*nothing.sent, 0);
}

// The table amounts to one rule: the mutual TLS client is used if there is a certificate source
// and either the client is the default one or the source does not ask for the default
// configuration. Only the caller's own client combined with the default configuration is kept.
TEST(Client, TheCertificateSourceBringsTheMutualTLSClientUnlessTheCallerChoseTheDefaultConfiguration) {
  base::testutil::TempDir dir{"x509client"};
  const std::string config = WorkloadConfig(dir);
  // Names the configuration for the row that asks for the default one and gives no location, so
  // that the result does not depend on the machine running the test.
  ScopedEnv default_config("HALVANE_API_CERTIFICATE_CONFIG", config);
  struct Case {
    const char* name;
    bool certificate;
    bool is_default_client;
    bool use_default;
    bool location;
    bool want_mtls;
  };
  const Case cases[] = {
      {"no certificate source", false, true, false, false, false},
      {"default client, default configuration", true, true, true, false, true},
      {"default client, location", true, true, false, true, true},
      {"caller's client, location", true, false, false, true, true},
      {"caller's client, default configuration", true, false, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Options o = FileOptions("/var/run/token");
    // The file from FileOptions stays set next to the certificate, so the choice made here rests
    // on the certificate member.
    if (c.certificate) o.CredentialSource->Certificate = Certificate(c.use_default, c.location ? config : "");
    o.IsDefaultClient = c.is_default_client;
    auto got = client(o);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    // Compares pointers: the same pointer means the client in the options was handed back, a
    // different one means that another client was created.
    EXPECT_EQ(*got != o.Client, c.want_mtls);
    if (c.want_mtls) {
      EXPECT_EQ((*got)->timeout(), std::chrono::seconds(30));
    }
  }
  Options both = FileOptions("/var/run/token");
  // client checks the two settings itself and gives the same message as newSubjectTokenProvider,
  // so neither depends on the other having run first.
  both.CredentialSource->Certificate = Certificate(true, config);
  auto refused = client(both);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "credentials: \"certificate\" object cannot specify both a certificate_config_location and "
            "use_default_certificate_config=true");
}

TEST(MetricsHeader, NormalisesTheRuntimeVersionAndReportsTheConfiguration) {
  struct Case {
    const char* runtime;
    const char* version;
  };
  // The "gc" prefix and anything after the first space are dropped, and a missing patch number
  // becomes 0: "gc1.28 X:boringcrypto extra" gives 1.28.0. A release candidate is moved behind a
  // dash, so 1.28rc1 gives 1.28.0-rc1. For a devel version only the revision between the plus sign
  // and the next space is kept.
  const Case cases[] = {
      {"gc1.28 X:boringcrypto extra", "1.28.0"},
      {"gc1.28rc1", "1.28.0-rc1"},
      {"gc1.28.3", "1.28.3"},
      {"devel +abc123 Tue Mar 3 10:00:00 2026 +0000", "abc123"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.runtime);
    deployment::Values v = deployment::Get();
    v.runtime_version = c.runtime;
    v.runtime_version_prefix = "gc";
    // Created inside the loop, so one row's runtime version is undone before the next row copies
    // the deployment values.
    deployment::testing::ScopedValues scoped(v);
    EXPECT_EQ(metricsHeaderValue({}, "file"),
              base::Sprintf("hvx-go/%s auth/unknown halvane-byoid-sdk source/file sa-impersonation/false "
                            "config-lifetime/false",
                            c.version));
  }
  const std::string v = metricsHeaderValue({}, "x");
  // The overrides have ended by now, so the first word depends on the build. It is cut from a real
  // header and reused, leaving only the configuration flags to be compared.
  const std::string runtime = v.substr(0, v.find(' '));
  EXPECT_EQ(metricsHeaderValue({.ServiceAccountImpersonationURL = "https://iam.test/x"}, "url"),
            runtime + " auth/unknown halvane-byoid-sdk source/url sa-impersonation/true config-lifetime/false");
  // A lifetime without an impersonation URL reports config-lifetime/true next to
  // sa-impersonation/false, which shows that the two flags are worked out separately.
  EXPECT_EQ(metricsHeaderValue({.ServiceAccountImpersonationLifetimeSeconds = 600}, "aws"),
            runtime + " auth/unknown halvane-byoid-sdk source/aws sa-impersonation/false config-lifetime/true");
}

// The form of an exchange of `subject` for `scope`.
Json ExchangeForm(const std::string& audience, const std::string& scope, const std::string& subject) {
  // The scope is a single string in which several scopes are joined by spaces, such as "s1 s2".
  // The key is part of the form even for tests that ask for no scope.
  return {{"audience", audience},
          {"grant_type", "urn:ietf:params:oauth:grant-type:token-exchange"},
          {"requested_token_type", "urn:ietf:params:oauth:token-type:access_token"},
          {"scope", scope},
          {"subject_token", subject},
          {"subject_token_type", kJWTType}};
}

// The metrics header of a source named `source` without impersonation.
std::string PlainMetrics(std::string_view source) {
  // Takes the version from RuntimeVersion and not from a literal, so the exchange tests hold on
  // any build. The normalising itself is covered by the MetricsHeader test.
  return "hvx-go/" + transport::hurm::RuntimeVersion() + " auth/unknown halvane-byoid-sdk source/" +
         std::string(source) + " sa-impersonation/false config-lifetime/false";
}

// GoogleTest creates a new fixture object for each test, so each has its own directory and token
// files of the same name do not collide.
class ExchangeTest : public ::testing::Test {
 protected:
  base::testutil::TempDir dir_{"externalaccount"};
};

TEST_F(ExchangeTest, TradesTheSubjectTokenWithTheClientsCredentials) {
  // The spaces and the newline around the token are there to be trimmed: the form expected below
  // holds just "file-token".
  WriteFile(dir_.Path("token"), "  file-token\n");
  auto sts = StartSTS(Json::array(
      {{{"expect",
         {{"form", ExchangeForm(WorkloadAudience(), "s1 s2", "file-token")},
          {"basic", {"c%id", "s%ec"}},
          {"content_type", "application/x-www-form-urlencoded"}}},
        {"body", R"({"access_token": "sts-token", "token_type": "mac", "expires_in": 3600})"}}}));
  ASSERT_NE(sts, nullptr);
  Options o = FileOptions(dir_.Path("token"));
  o.TokenURL = sts->URL("/v1/token");
  o.Scopes = {"s1", "s2"};
  // The percent signs in the id and the secret would reveal a missing or doubled round of
  // escaping, since the server expects to end up with exactly c%id and s%ec.
  o.ClientID = "c%id";
  o.ClientSecret = "s%ec";
  auto tp = NewTokenProvider(o);
  ASSERT_TRUE(tp.has_value()) << tp.error().message();
  auto tok = (*tp)->Token(base::Background());
  ASSERT_TRUE(tok.has_value()) << tok.error().message();
  EXPECT_EQ(tok->Value, "sts-token");
  // The type is taken from the answer. The script says "mac" because a provider that assumed
  // Bearer would pass unnoticed with the usual value.
  EXPECT_EQ(tok->Type, "mac");
  EXPECT_EQ(tok->Metadata, nullptr);
  // Without impersonation the caller's scopes are left as they were; the impersonation test below
  // shows them being replaced.
  EXPECT_EQ(o.Scopes, (std::vector<std::string>{"s1", "s2"}));
  const auto log = sts->Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].target, "/v1/token");
  EXPECT_EQ(HeaderOf(log[0], "x-hlvn-api-client"), PlainMetrics("file"));

  // A failing source stops the refresh before anything is sent.
  std::filesystem::remove(dir_.Path("token"));
  Options missing = FileOptions(dir_.Path("token"));
  missing.TokenURL = sts->URL("/v1/token");
  auto failing = NewTokenProvider(missing);
  // Creating the provider succeeds although the file is gone, because the file is opened by Token
  // and not before.
  ASSERT_TRUE(failing.has_value());
  EXPECT_FALSE((*failing)->Token(base::Background()).has_value());
  // The count is still the one from the successful exchange above, so the failed refresh sent
  // nothing.
  EXPECT_EQ(sts->Log().size(), 1u);
}

TEST_F(ExchangeTest, TheWorkforceUserProjectGoesInTheOptionsWhenNoClientIsNamed) {
  WriteFile(dir_.Path("token"), "wf-token");
  struct Case {
    const char* client_id;
    Json want_form;
    Json want_basic;
  };
  Json with_options = ExchangeForm(WorkforceAudience(), "", "wf-token");
  // The options field holds JSON as text inside the form. It is compared as a string, so spacing
  // and key order count.
  with_options["options"] = R"({"userProject":"wf-project"})";
  const Case cases[] = {
      {"", with_options, nullptr},
      {"cid", ExchangeForm(WorkforceAudience(), "", "wf-token"), {"cid", "csecret"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.client_id);
    auto sts = StartSTS(Json::array({{{"expect", {{"form", c.want_form}, {"basic", c.want_basic}}},
                                      {"body", R"({"access_token": "wf", "token_type": "Bearer", "expires_in": 60})"}}}));
    ASSERT_NE(sts, nullptr);
    Options o = FileOptions(dir_.Path("token"));
    o.Audience = WorkforceAudience();
    o.WorkforcePoolUserProject = "wf-project";
    o.ClientID = c.client_id;
    // Set in both rows, so the client id alone decides whether the exchange uses Basic credentials
    // or carries the project in its options.
    o.ClientSecret = "csecret";
    o.TokenURL = sts->URL("/v1/token");
    auto tp = NewTokenProvider(o);
    ASSERT_TRUE(tp.has_value()) << tp.error().message();
    auto tok = (*tp)->Token(base::Background());
    ASSERT_TRUE(tok.has_value()) << tok.error().message();
    EXPECT_EQ(tok->Value, "wf");
  }
}

TEST_F(ExchangeTest, TheExpiryCountsFromTheAnswerOnTheClock) {
  WriteFile(dir_.Path("token"), "t");
  auto sts = StartSTS(Json::array({
      {{"body", R"({"access_token": "a0", "token_type": "Bearer", "expires_in": 0})"}},
      {{"body", R"({"access_token": "a-", "token_type": "Bearer", "expires_in": -60})"}},
      {{"body", R"({"access_token": "a1", "token_type": "Bearer", "expires_in": 3600})"}},
  }));
  ASSERT_NE(sts, nullptr);
  Options o = FileOptions(dir_.Path("token"));
  o.TokenURL = sts->URL("/v1/token");
  // A fixed starting time makes the expected expiry an exact number.
  auto clock = std::make_shared<base::FakeClock>(base::TimePoint(std::chrono::seconds(1800000000)));
  // Built directly and not through NewTokenProvider in order to hand it the fake clock. The three
  // Token calls below go through the script's three answers in turn.
  tokenProvider step(o.Client, nullptr, o, std::make_shared<fileSubjectProvider>(dir_.Path("token"), std::nullopt),
                     clock);
  // The first two answers carry lifetimes of 0 and -60 seconds. Both are refused, so a lifetime
  // has to be greater than zero.
  for (int i = 0; i < 2; ++i) {
    auto bad = step.Token(base::Background());
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message(), "credentials: got invalid expiry from security token service");
  }
  // Moves the clock between creating the provider and the successful exchange. An expiry counted
  // from creation would come out five seconds too early.
  clock->Advance(std::chrono::seconds(5));
  auto tok = step.Token(base::Background());
  ASSERT_TRUE(tok.has_value()) << tok.error().message();
  EXPECT_EQ(tok->Value, "a1");
  // The answer's 3600 seconds are added to the advanced clock: 1800000000 + 5 + 3600 = 1800003605.
  EXPECT_EQ(tok->Expiry, platform::walltime::Time::Unix(1800000000 + 5 + 3600));
}

TEST_F(ExchangeTest, ImpersonationAsksTheExchangeForTheCloudPlatformScopeOnly) {
  WriteFile(dir_.Path("token"), "file-token");
  auto sts = StartSTS(Json::array(
      {{{"expect", {{"form", ExchangeForm(WorkloadAudience(), deployment::CloudPlatformScope(), "file-token")}}},
        {"body", R"({"access_token": "sts-token", "token_type": "Bearer", "expires_in": 3600})"}}}));
  ASSERT_NE(sts, nullptr);
  cloud::testing::LoopbackServer iam;
  // The expiry lies far ahead so that the impersonated token is still valid when it is returned.
  iam.Script({{.body = R"({"accessToken": "impersonated-token", "expireTime": "2099-01-01T00:00:00Z"})"}});
  Options o = FileOptions(dir_.Path("token"));
  o.TokenURL = sts->URL("/v1/token");
  o.Scopes = {"s1", "s2"};
  o.ServiceAccountImpersonationURL = iam.URL("/v1/projects/-/serviceAccounts/sa@p.example:generateAccessToken");
  o.ServiceAccountImpersonationLifetimeSeconds = 2800;
  auto tp = NewTokenProvider(o);
  ASSERT_TRUE(tp.has_value()) << tp.error().message();
  // NewTokenProvider rewrites the caller's record: the exchange only needs a token that may call
  // the impersonation endpoint. The scopes asked for, s1 and s2, are kept for the second request
  // and checked in its body below.
  EXPECT_EQ(o.Scopes, std::vector<std::string>{deployment::CloudPlatformScope()});
  auto tok = (*tp)->Token(base::Background());
  ASSERT_TRUE(tok.has_value()) << tok.error().message();
  EXPECT_EQ(tok->Value, "impersonated-token");

  const auto exchanges = sts->Log();
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_EQ(HeaderOf(exchanges[0], "x-hlvn-api-client"),
            "hvx-go/" + transport::hurm::RuntimeVersion() +
                " auth/unknown halvane-byoid-sdk source/file sa-impersonation/true config-lifetime/true");
  const auto calls = iam.Requests();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].path, "/v1/projects/-/serviceAccounts/sa@p.example:generateAccessToken");
  // Links the two steps: the token gained from the exchange is what authorises the impersonation
  // call, while the caller ends up with the impersonated token.
  EXPECT_EQ(calls[0].header.Get("Authorization"), "Bearer sts-token");
  const Json body = Json::parse(calls[0].body);
  EXPECT_EQ(body["scope"], Json({"s1", "s2"}));
  // The lifetime is sent as a string of seconds with an "s" suffix, so 2800 becomes "2800s".
  EXPECT_EQ(body["lifetime"], "2800s");
}

TEST_F(ExchangeTest, EachSourceReportsItsName) {
  auto sts = StartSTS(kAnyExchange);
  ASSERT_NE(sts, nullptr);
  cloud::testing::LoopbackServer url_source;
  url_source.Script({{.body = "url-token"}});
  auto imds = StartPeer("imds_server.py", {"--credentials", R"({"AccessKeyId": "AKID", "SecretAccessKey": "s"})"});
  ASSERT_NE(imds, nullptr);
  WriteFile(dir_.Path("token"), "file-token");
  // The script prints the answer as one JSON object. Its token_type is the same as kJWTType, the
  // type the options ask for, and the subject token is read from id_token.
  WriteFile(dir_.Path("cmd.sh"),
            "echo '{\"version\": 1, \"success\": true, \"token_type\": \"urn:ietf:params:oauth:token-type:jwt\", "
            "\"id_token\": \"exec-token\"}'\n");
  // Running a command as a source has to be allowed through this variable; it is set here for the
  // executable row.
  ScopedEnv allow(std::string(kAllowExecutablesEnv).c_str(), "1");
  // These four variables are cleared so that the aws row has to fetch its region and keys from the
  // metadata server and does not pick up values from the machine's environment.
  ScopedEnv region("AWS_REGION", std::nullopt);
  ScopedEnv default_region("AWS_DEFAULT_REGION", std::nullopt);
  ScopedEnv key("AWS_ACCESS_KEY_ID", std::nullopt);
  ScopedEnv secret("AWS_SECRET_ACCESS_KEY", std::nullopt);

  struct Case {
    const char* source;
    std::function<void(Options&)> configure;
    const char* subject;  // nullptr: not compared (a signed AWS request)
  };
  const Case cases[] = {
      {"file", [&](Options& o) { o.CredentialSource = WithFile(dir_.Path("token")); },
       "file-token"},
      {"url", [&](Options& o) { o.CredentialSource = WithFile("");
         o.CredentialSource->URL = url_source.URL("/token"); },
       "url-token"},
      {"executable",
       [&](Options& o) {
         o.CredentialSource = WithFile("");
         // Passing the script to /bin/sh as an argument means that the file written above needs no
         // execute permission.
         o.CredentialSource->Executable = Command("/bin/sh " + dir_.Path("cmd.sh"));
       },
       "exec-token"},
      {"programmatic",
       [](Options& o) {
         o.CredentialSource.reset();
         o.SubjectTokenProvider = std::make_shared<CallerToken>();
       },
       nullptr},
      {"aws",
       [&](Options& o) {
         o.CredentialSource = WithFile("");
         o.CredentialSource->URL = imds->URL("/latest/meta-data/iam/security-credentials");
         o.CredentialSource->EnvironmentID = "aws1";
         // With the region variables cleared, this address is where the region has to come from.
         o.CredentialSource->RegionURL = imds->URL("/latest/meta-data/placement/availability-zone");
       },
       nullptr},
      {"programmatic",
       [](Options& o) {
         o.CredentialSource.reset();
         // A caller's AWS supplier is reported as "programmatic", just like a caller's token, and
         // not as "aws".
         o.AwsSecurityCredentialsProvider = std::make_shared<CallerAws>();
       },
       nullptr},
  };
  std::size_t sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    Options o = FileOptions("");
    o.TokenURL = sts->URL("/v1/token");
    c.configure(o);
    auto tp = NewTokenProvider(o);
    ASSERT_TRUE(tp.has_value()) << tp.error().message();
    auto tok = (*tp)->Token(base::Background());
    ASSERT_TRUE(tok.has_value()) << tok.error().message();
    const auto log = sts->Log();
    // The server and its log are shared by all rows, so the expected size grows by one each time.
    // This shows that a row sends exactly one exchange and that the last entry belongs to it.
    ASSERT_EQ(log.size(), ++sent);
    EXPECT_EQ(HeaderOf(log.back(), "x-hlvn-api-client"), PlainMetrics(c.source));
    if (c.subject != nullptr) {
      // The body is parsed as a form because it is percent-encoded; the decoded value is what can
      // be compared with the subject token.
      auto form = platform::url::ParseQuery(log.back().body);
      ASSERT_TRUE(form.has_value());
      EXPECT_EQ(form->Get("subject_token"), c.subject);
    }
  }
  // Shows that the aws row really used the metadata server.
  EXPECT_FALSE(imds->Log().empty());
  EXPECT_EQ(url_source.Requests().size(), 1u);
}

TEST_F(ExchangeTest, TheCertificateSourceExchangesOverMutualTLS) {
  deployment::Values v = deployment::Get();
  // Makes the test CA the trusted root, so that the server's certificate is accepted during the
  // handshake.
  v.root_cas_pem = cloud::testing::TestCA().ca_pem;
  deployment::testing::ScopedValues trust_test_ca(v);
  // With a capital V, OpenSSL's s_server demands a certificate from the client, so a connection
  // without one ends before any request is seen.
  auto sts = cloud::testing::StartEchoSServer({"-Verify", "1"});
  ASSERT_TRUE(sts.has_value()) << sts.error().message();
  Options o = FileOptions("");
  o.CredentialSource->File.clear();
  // Gives a location and not the default configuration, a choice for which client brings in the
  // mutual TLS client whoever picked the one in the options.
  o.CredentialSource->Certificate = Certificate(false, WorkloadConfig(dir_));
  o.TokenURL = sts->URL("/v1/token");
  auto tp = NewTokenProvider(o);
  ASSERT_TRUE(tp.has_value()) << tp.error().message();

  // The stand-in never answers: the exchange is cancelled once the request has been seen.
  auto [ctx, cancel] = base::WithCancel(base::Background());
  // Token blocks, so it runs on its own thread and its result is dropped. The lambda copies the
  // context but refers to tp, so the thread has to be joined before tp goes out of scope.
  std::thread exchange([&tp, ctx = ctx] { (void)(*tp)->Token(ctx); });
  std::vector<std::string> lines;
  while (true) {
    auto line = sts->child->AwaitLine(std::chrono::seconds(30));
    if (!line) {
      // Records the failure and leaves the loop instead of returning. Returning here would destroy
      // a thread that has not been joined, which ends the whole process.
      ADD_FAILURE() << "no exchange seen: " << line.error().message();
      break;
    }
    lines.push_back(*line);
    // The metrics header is the last thing the checks need, so reading stops there; waiting for
    // more output would only run into the timeout.
    if (base::AsciiLower(*line).starts_with("x-hlvn-api-client:")) break;
  }
  // Must come before join: the exchange gets no answer, so without the cancellation join would go
  // on waiting for it.
  cancel();
  exchange.join();
  ASSERT_FALSE(lines.empty());
  // The trailing space makes the source name match as a whole word and not as the start of a
  // longer one.
  EXPECT_NE(lines.back().find("source/x509 "), std::string::npos) << lines.back();
  bool saw_client = false;
  // The server prints the client certificate's subject during the handshake, ahead of the request,
  // so the line is already among those collected. The spaces around the equals sign follow the way
  // OpenSSL prints it.
  for (const std::string& l : lines) saw_client |= l.find("subject=CN = halvane-test-client") != std::string::npos;
  EXPECT_TRUE(saw_client);
}

}  // namespace
}  // namespace cloud::auth::credentials::externalaccount
