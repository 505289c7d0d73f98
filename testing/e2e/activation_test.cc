// End-to-end activation runs: the local-cloud variant of the tool against the test appliance (on
// a software TPM) and the loopback cloud services of LocalCloud: the token server, the object
// store holding the two wrapped keys, and the key-management service. For every run the tool's
// status and transcript, the keys and the report the appliance recorded, and what each service
// was asked.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/base64/base64.h"
#include "base/format.h"
#include "cloud/kms/testing/fake_kms.h"
#include "cloud/testing/python_server.h"
#include "cloud/testing/scoped_env.h"
#include "testing/e2e/appliance_runs.h"
#include "testing/e2e/child.h"
#include "testing/e2e/local_cloud.h"
#include "tpm/testing/swtpm_fixture.h"

namespace e2e {
namespace {

const std::string kLocalCloudTool =
    ToolProgram("FERROVAULT_E2E_LOCALCLOUD_TOOL", HALVANE_BINARY_DIR "/bin/ferrovault-attest-localcloud");

constexpr const char* kActivationSucceeded = "\nFerrovault Activation Status: Succeeded\n";
const std::string kGocryptfsObject = std::string(LocalCloud::kPrefix) + "gocryptfs_encrypted_export_key";
const std::string kDmcryptObject = std::string(LocalCloud::kPrefix) + "dmcrypt_encrypted_export_key";

// The store's object requests as "<method> <target> <authorization>".
std::vector<std::string> StoreRequests(const LocalCloud& cloud) {
  std::vector<std::string> out;
  for (const cloud::testing::LoggedRequest& r : cloud.store().Log()) {
    std::string authorization;
    for (const auto& [name, value] : r.headers) {
      if (name == "Authorization") authorization = value;
    }
    out.push_back(r.method + " " + r.target + " " + authorization);
  }
  return out;
}

std::string StoreGet(const std::string& object) {
  return "GET /" + std::string(LocalCloud::kBucket) + "/" + object + " Bearer " + std::string(LocalCloud::kAccessToken);
}

// The key-management service's calls as "<key name> <ciphertext, base64> <outcome>".
std::vector<std::string> KmsCalls(const LocalCloud& cloud) {
  std::vector<std::string> out;
  for (const cloud::kms::testing::LoggedCall& call : cloud.kms().Calls()) {
    out.push_back(call.name + " " + call.ciphertext + " " + call.outcome);
  }
  return out;
}

std::string KmsCall(const base::Bytes& ciphertext, const char* outcome) {
  return std::string(LocalCloud::kKeyName) + " " + base::base64::Encode(ciphertext) + " " + outcome;
}

constexpr const char* kActivationFailed = "\nFerrovault Activation Status: Failed\n";
// What one activation run left behind.
struct ActivationRun {
  Outcome tool;
  std::string appliance_err;
  std::string report_result;        // as the appliance recorded it
  std::string report_logs;          // likewise
  std::optional<std::string> keys;  // the appliance's dek_keys, when it saved any
};

class ActivationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tpm::testing::SkipOrFailWithoutTools();
    ASSERT_TRUE(std::filesystem::exists(kAppliance)) << kAppliance << " is not built";
    ASSERT_TRUE(std::filesystem::exists(kLocalCloudTool)) << kLocalCloudTool << " is not built";
  }

  // Runs the tool with -activation (and `options`), through the command `through` when given,
  // against a fresh appliance of `scenario` whose key paths name the LocalCloud's bucket and key
  // (a LocalCloud must be live).
  ActivationRun Activate(const std::vector<std::string>& options, const char* scenario = "genuine",
                         const std::vector<std::string>& through = {}) {
    ActivationRun run;
    TempDir records;
    EXPECT_FALSE(records.path().empty());
    const std::string ip = FreeLoopbackAddress();
    EXPECT_FALSE(ip.empty()) << "no free loopback address";
    auto appliance = StartAppliance(
        ip, records,
        {std::string("-scenario=") + scenario,
         "-dek_path=" + std::string(LocalCloud::kBucket) + "/" + std::string(LocalCloud::kPrefix),
         "-cmek_key_path=" + std::string(LocalCloud::kKeyName)});
    if (!appliance) {
      ADD_FAILURE() << appliance.error().message();
      return run;
    }
    std::vector<std::string> argv = through;
    argv.insert(argv.end(), {kLocalCloudTool, "-ip=" + ip, "-env=dev", "-activation"});
    argv.insert(argv.end(), options.begin(), options.end());
    auto tool = Child::Start(argv, "\n");
    if (!tool) {
      ADD_FAILURE() << tool.error().message();
      return run;
    }
    auto outcome = (*tool)->Wait(kToolLimit);
    if (!outcome) {
      ADD_FAILURE() << outcome.error().message();
      return run;
    }
    run.tool = *outcome;
    ExpectNoStartUpUsageError(run.tool.err);
    (*appliance)->Signal(SIGTERM);
    auto stopped = (*appliance)->Wait(kStopLimit);
    if (stopped) run.appliance_err = stopped->err;
    EXPECT_TRUE(stopped && stopped->status == 0) << (stopped ? stopped->err : stopped.error().message());
    run.report_result = Slurp(records.path() / "report_result");
    run.report_logs = Slurp(records.path() / "report_logs");
    if (std::filesystem::exists(records.path() / "dek_keys")) run.keys = Slurp(records.path() / "dek_keys");
    return run;
  }

  // A LocalCloud of `options` whose store takes `store_faults` next; null (and a failure of the
  // test) when it does not start.
  static std::unique_ptr<LocalCloud> StartCloud(const LocalCloudOptions& options, const char* store_faults) {
    auto cloud = LocalCloud::Start(options);
    if (!cloud) {
      ADD_FAILURE() << cloud.error().message();
      return nullptr;
    }
    if (base::Error err = (*cloud)->StoreFaults(store_faults)) {
      ADD_FAILURE() << err.message();
      return nullptr;
    }
    return std::move(*cloud);
  }

  static std::string Transcript(const ActivationRun& run) {
    return "tool output:\n" + run.tool.out + "\ntool standard error:\n" + run.tool.err +
           "\nappliance standard error:\n" + run.appliance_err;
  }
};

// With either kind of credentials file the appliance gets exactly the two clear keys: the store
// is read in order with one bearer token, and the key-management service unwraps both under the
// appliance's key path.
TEST_F(ActivationTest, SucceedsWithEitherCredentialsFile) {
  for (auto account : {LocalCloudOptions::Account::kServiceAccount, LocalCloudOptions::Account::kAuthorizedUser}) {
    SCOPED_TRACE(account == LocalCloudOptions::Account::kServiceAccount ? "service account" : "authorized user");
    auto cloud = LocalCloud::Start({.account = account});
    ASSERT_TRUE(cloud) << cloud.error().message();
    const ActivationRun run = Activate({});
    SCOPED_TRACE(Transcript(run));
    EXPECT_EQ(run.tool.status, 0);
    EXPECT_NE(run.tool.out.find(kActivationSucceeded), std::string::npos);
    EXPECT_EQ(run.tool.out.find("ERROR"), std::string::npos);
    EXPECT_EQ(run.keys, (*cloud)->KeysHex());
    EXPECT_EQ(StoreRequests(**cloud), (std::vector<std::string>{StoreGet(kGocryptfsObject), StoreGet(kDmcryptObject)}));
    EXPECT_EQ(KmsCalls(**cloud), (std::vector<std::string>{KmsCall((*cloud)->wrapped_gocryptfs_key(), "OK"),
                                                           KmsCall((*cloud)->wrapped_dmcrypt_key(), "OK")}));
    // A successful activation leaves the report to the entry point, which sends no result.
    EXPECT_EQ(run.report_result, "ATTESTATION_RESULT_UNKNOWN\n");
  }
}

// A variant file that names no roots leaves the tool the system's, as the shipped tool has them.
// While the test CA is not among them, the first service the tool meets is refused for its
// certificate and none is asked anything; with the test CA added to the system's roots
// (TrustingTestCA) the token server, the store and the key-management service are trusted and
// the appliance gets both keys.
TEST_F(ActivationTest, TrustsTheSystemsRootsWhenTheFileNamesNone) {
  auto cloud = LocalCloud::Start({.system_roots = true});
  ASSERT_TRUE(cloud) << cloud.error().message();
  {
    const ActivationRun run = Activate({"-v"});
    SCOPED_TRACE(Transcript(run));
    EXPECT_EQ(run.tool.status, 1);
    EXPECT_NE(run.tool.out.find(kActivationFailed), std::string::npos);
    EXPECT_NE(run.tool.out.find("certificate"), std::string::npos);
    EXPECT_EQ(run.keys, std::nullopt);
    EXPECT_TRUE((*cloud)->token_server().Log().empty());
    EXPECT_TRUE((*cloud)->store().Log().empty());
    EXPECT_TRUE((*cloud)->kms().Calls().empty());
  }
  const ActivationRun run = Activate({"-v"}, "genuine", (*cloud)->TrustingTestCA());
  SCOPED_TRACE(Transcript(run));
  EXPECT_EQ(run.tool.status, 0);
  EXPECT_NE(run.tool.out.find(kActivationSucceeded), std::string::npos);
  EXPECT_EQ(run.keys, (*cloud)->KeysHex());
  EXPECT_EQ(StoreRequests(**cloud), (std::vector<std::string>{StoreGet(kGocryptfsObject), StoreGet(kDmcryptObject)}));
  EXPECT_EQ(KmsCalls(**cloud), (std::vector<std::string>{KmsCall((*cloud)->wrapped_gocryptfs_key(), "OK"),
                                                         KmsCall((*cloud)->wrapped_dmcrypt_key(), "OK")}));
}

// What must never reach the console, the report or the product log: the secrets the tool sends
// (its access token, the authorized user's refresh token and client secret, the service
// account's assertions and self-signed JWTs, its private key) and terminal controls.
void ExpectNoSecretNorControl(std::string_view where, const std::string& text) {
  for (std::string_view bad : {LocalCloud::kAccessToken, std::string_view("e2e-refresh-token"),
                               std::string_view("e2e-secret"), std::string_view("eyJ"),
                               std::string_view("PRIVATE KEY"), std::string_view("\x1b"), std::string_view("\x07"),
                               std::string_view("\xc2\x9b")}) {
    EXPECT_EQ(text.find(bad), std::string::npos) << where << " holds " << base::Quote(bad);
  }
}

// The failures of the cloud side: each ends the run with status 1, saves nothing on the
// appliance, sends a failure report and, with -v, names its cause; none waits for the run's
// deadline, and no secret or terminal control that a service echoes gets through.
TEST_F(ActivationTest, CloudFailuresFailTheRun) {
  const std::string kFetchFailed = "ERROR: Failed retrieving encrypted DEK keys from bucket " +
                                   std::string(LocalCloud::kBucket) + "/" + std::string(LocalCloud::kPrefix) + ": ";
  struct Case {
    const char* name;
    LocalCloudOptions options;
    const char* store_faults;                 // object_store.py's list for the next requests
    std::string error_line;                   // the start of the -v ERROR line
    std::vector<std::string> store_requests;  // the store's object requests, in order
    std::size_t kms_calls;                    // the decrypt calls the key-management service saw
  } cases[] = {
      {"the gocryptfs object is missing", {.store_gocryptfs_key = false}, "[]",
       kFetchFailed + "fetching gocrypt file: unable to get the reader for the object " + kGocryptfsObject +
           " : storage: object doesn't exist",
       {StoreGet(kGocryptfsObject)}, 0},
      {"the store answers 401", {}, R"([{"kind": "status", "code": 401}])",
       kFetchFailed + "fetching gocrypt file: unable to get the reader for the object " + kGocryptfsObject +
           " : halvaneapi: got HTTP response code 401",
       {StoreGet(kGocryptfsObject)}, 0},
      {"a wrong CRC", {}, R"([{"kind": "wrong_crc"}])",
       kFetchFailed + "fetching gocrypt file: error occurred while reading from object : storage: bad CRC on read: ",
       {StoreGet(kGocryptfsObject)}, 0},
      {"the token server refuses the grant", {.refuse_grants = true}, "[]",
       kFetchFailed + "fetching gocrypt file: unable to get the reader for the object " + kGocryptfsObject +
           " : auth: cannot fetch token: 400",
       {}, 0},
      {"PERMISSION_DENIED on the first key", {.kms_faults = {"PERMISSION_DENIED:1"}}, "[]",
       "ERROR: Failed decrypting encrypted DEK keys: rpc error: code = PermissionDenied desc = scripted "
       "PERMISSION_DENIED",
       {StoreGet(kGocryptfsObject), StoreGet(kDmcryptObject)}, 1},
      {"the token server echoes the refused assertion", {.refuse_grants = true, .echo_secrets = true}, "[]",
       kFetchFailed + "fetching gocrypt file: unable to get the reader for the object " + kGocryptfsObject +
           " : auth: cannot fetch token: 400?Response: {\"error\": \"invalid_grant\", \"error_description\": \"the "
           "grant is refused for the form assertion=[redacted]&grant_type=",
       {}, 0},
      {"the token server echoes the refused refresh token and client secret",
       {.account = LocalCloudOptions::Account::kAuthorizedUser, .refuse_grants = true, .echo_secrets = true}, "[]",
       kFetchFailed + "fetching gocrypt file: unable to get the reader for the object " + kGocryptfsObject +
           " : auth: \"invalid_grant\" \"the grant is refused for the form ",
       {}, 0},
      {"the store's 403 echoes the Authorization value", {}, R"([{"kind": "echo", "code": 403}])",
       kFetchFailed + "fetching gocrypt file: unable to get the reader for the object " + kGocryptfsObject +
           " : halvaneapi: got HTTP response code 403 with body: access denied for Authorization: Bearer [redacted]?",
       {StoreGet(kGocryptfsObject)}, 0},
      {"PERMISSION_DENIED echoes the caller's JWT", {.echo_secrets = true, .kms_faults = {"PERMISSION_DENIED:1"}},
       "[]",
       "ERROR: Failed decrypting encrypted DEK keys: rpc error: code = PermissionDenied desc = scripted "
       "PERMISSION_DENIED for the caller [redacted]?",
       {StoreGet(kGocryptfsObject), StoreGet(kDmcryptObject)}, 1},
      // Keys the appliance could not use.
      {"an empty gocryptfs plaintext", {.kms_truncate = "1:0"}, "[]",
       "ERROR: Failed decrypting encrypted DEK keys: the key-management service returned an empty gocryptfs key\n",
       {StoreGet(kGocryptfsObject), StoreGet(kDmcryptObject)}, 1},
      {"a 31-byte gocryptfs plaintext", {.kms_truncate = "1:31"}, "[]",
       "ERROR: Failed decrypting encrypted DEK keys: the key-management service returned a gocryptfs key of 31 "
       "bytes, not 32\n",
       {StoreGet(kGocryptfsObject), StoreGet(kDmcryptObject)}, 1},
      {"an empty dmcrypt plaintext", {.kms_truncate = "2:0"}, "[]",
       "ERROR: Failed decrypting encrypted DEK keys: the key-management service returned an empty dmcrypt key\n",
       {StoreGet(kGocryptfsObject), StoreGet(kDmcryptObject)}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<LocalCloud> cloud = StartCloud(c.options, c.store_faults);
    ASSERT_TRUE(cloud);
    const ActivationRun run = Activate({"-v"});
    SCOPED_TRACE(Transcript(run));
    EXPECT_EQ(run.tool.status, 1);
    EXPECT_NE(run.tool.out.find(kActivationFailed), std::string::npos);
    EXPECT_NE(run.tool.out.find(c.error_line), std::string::npos) << c.error_line;
    EXPECT_NE(run.tool.out.find("--- Attempting to send client logs to appliance ---\n"), std::string::npos);
    EXPECT_EQ(run.keys, std::nullopt);
    EXPECT_EQ(run.report_result, "ATTESTATION_RESULT_FAILURE\n");
    EXPECT_EQ(StoreRequests(*cloud), c.store_requests);
    EXPECT_EQ(cloud->kms().Calls().size(), c.kms_calls);
    EXPECT_TRUE(run.tool.out.ends_with("\nPress enter to exit"));
    EXPECT_NE(run.report_logs.find("Generating Report"), std::string::npos) << "the report lacks the run's lines";
    ExpectNoSecretNorControl("the console", run.tool.out);
    ExpectNoSecretNorControl("the standard error", run.tool.err);
    ExpectNoSecretNorControl("the report", run.report_logs);
  }
}

// A cloud service that stops answering, or the key-management service under a certificate for
// another name: the run ends long before its deadline (within the tool limit of the runs) with
// the failure of the step that waited and a text naming the service, saves nothing and sends
// the failure report. The stalls run under the variant's short limits (the tool's would make
// each case wait minutes); each case is a test of its own.
struct StallCase {
  const char* name;
  LocalCloudOptions options;
  const char* store_faults;
  std::string error_line;  // the start of the -v ERROR line
  std::string names;       // what the rest of that line says of the service
};

void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

class StalledServiceTest : public ActivationTest, public ::testing::WithParamInterface<StallCase> {};

TEST_P(StalledServiceTest, EndsTheRunNamingTheService) {
  const StallCase& c = GetParam();
  const std::unique_ptr<LocalCloud> cloud = StartCloud(c.options, c.store_faults);
  ASSERT_TRUE(cloud);
  const ActivationRun run = Activate({"-v"});
  SCOPED_TRACE(Transcript(run));
  EXPECT_EQ(run.tool.status, 1);
  const std::size_t line = run.tool.out.find(c.error_line);
  ASSERT_NE(line, std::string::npos) << c.error_line;
  const std::string rest = run.tool.out.substr(line, run.tool.out.find('\n', line) - line);
  EXPECT_NE(rest.find(c.names), std::string::npos) << c.names;
  EXPECT_EQ(run.keys, std::nullopt);
  EXPECT_EQ(run.report_result, "ATTESTATION_RESULT_FAILURE\n");
}

const std::string kGocryptfsReadFailed = "ERROR: Failed retrieving encrypted DEK keys from bucket " +
                                         std::string(LocalCloud::kBucket) + "/" + std::string(LocalCloud::kPrefix) +
                                         ": fetching gocrypt file: unable to get the reader for the object " +
                                         kGocryptfsObject + " : ";

INSTANTIATE_TEST_SUITE_P(
    Activation, StalledServiceTest,
    ::testing::Values(
        StallCase{"TokenServer", {.stall_token_server = true, .short_limits = true}, "[]",
                  kGocryptfsReadFailed + "storage: retry failed after 3 attempts; last error: ",
                  "auth: cannot fetch token: "},
        StallCase{"ObjectStore", {.short_limits = true}, R"([{"kind": "stall", "count": 10}])",
                  kGocryptfsReadFailed + "storage: retry failed after 3 attempts; last error: ",
                  "storage: the object store did not begin its answer within "},
        StallCase{"KeyManagement", {.kms_faults = {"STALL:10"}, .short_limits = true}, "[]",
                  "ERROR: Failed decrypting encrypted DEK keys: rpc error: code = DeadlineExceeded desc = ",
                  "the key-management service gave no answer within " + std::string(LocalCloud::kShortServiceLimit)},
        // Not a stall, but no longer than the attempt that meets the certificate: it is final.
        StallCase{"KeyManagementForAnotherHost", {.kms_cert_name = "kms.other.invalid"}, "[]",
                  "ERROR: Failed decrypting encrypted DEK keys: rpc error: code = Unavailable desc = ",
                  "Peer name 127.0.0.1 is not in peer certificate"}),
    [](const ::testing::TestParamInfo<StallCase>& info) { return std::string(info.param.name); });

// An appliance that fails validation learns nothing and makes the tool ask no cloud service.
TEST_F(ActivationTest, ImpostorApplianceGetsNothing) {
  auto cloud = LocalCloud::Start();
  ASSERT_TRUE(cloud) << cloud.error().message();
  const ActivationRun run = Activate({"-v"}, "tampered-event-log");
  SCOPED_TRACE(Transcript(run));
  EXPECT_EQ(run.tool.status, 1);
  EXPECT_NE(run.tool.out.find(kActivationFailed), std::string::npos);
  EXPECT_NE(run.tool.out.find("ERROR: Failed verifying the appliance before activation: "), std::string::npos);
  EXPECT_EQ(run.keys, std::nullopt);
  EXPECT_EQ(run.report_result, "ATTESTATION_RESULT_FAILURE\n");
  EXPECT_TRUE((*cloud)->store().Log().empty());
  EXPECT_TRUE((*cloud)->token_server().Log().empty());
  EXPECT_TRUE((*cloud)->kms().Calls().empty());
}

// The variant runs only with a usable deployment file; otherwise it ends with status 2 before
// anything else, naming what is wrong.
TEST(LocalCloudVariantTest, RefusesToRunWithoutAUsableFile) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string ca = (dir.path() / "ca.pem").string();
  std::ofstream(ca) << "-----BEGIN CERTIFICATE-----\n";
  struct Case {
    const char* name;
    std::optional<std::string> contents;  // nullopt: FERROVAULT_LOCALCLOUD unset
    std::string message;
  } cases[] = {
      {"unset", std::nullopt, "local cloud: FERROVAULT_LOCALCLOUD names no file"},
      {"not JSON", "{", "is not a JSON object"},
      {"a number", R"({"root_ca_file": "x", "token_url": 1})", "\"token_url\" is not a text"},
      {"an unknown member", R"({"storage_endpoint_template": "https://127.0.0.1:1/"})",
       "unknown member \"storage_endpoint_template\""},
      {"a limit that is no duration", R"({"root_ca_file": ")" + ca + R"(", "kms_attempt_timeout": "soon"})",
       "kms_attempt_timeout \"soon\" is no positive duration"},
      {"roots that are no certificates", R"({"root_ca_file": ")" + (dir.path() / "config.json").string() + "\"}",
       "holds no PEM certificate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string config = (dir.path() / "config.json").string();
    std::optional<cloud::testing::ScopedEnv> env;
    if (c.contents) {
      std::ofstream(config) << *c.contents;
      env.emplace("FERROVAULT_LOCALCLOUD", config);
    } else {
      env.emplace("FERROVAULT_LOCALCLOUD", std::nullopt);
    }
    auto tool = Child::Start({kLocalCloudTool, "-version"}, "");
    ASSERT_TRUE(tool) << tool.error().message();
    auto run = (*tool)->Wait(kToolLimit);
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_EQ(run->status, 2);
    EXPECT_NE(run->err.find(c.message), std::string::npos) << run->err;
    EXPECT_EQ(run->out, "");
  }
  // A usable file, with its own roots or none (the system's): the variant is the tool.
  for (const std::string& contents :
       {R"({"root_ca_file": ")" + ca + R"("})", std::string(R"({"token_url": "https://127.0.0.1:1/token"})")}) {
    SCOPED_TRACE(contents);
    std::ofstream((dir.path() / "config.json").string()) << contents;
    cloud::testing::ScopedEnv env("FERROVAULT_LOCALCLOUD", (dir.path() / "config.json").string());
    auto tool = Child::Start({kLocalCloudTool, "-version"}, "");
    ASSERT_TRUE(tool) << tool.error().message();
    auto run = (*tool)->Wait(kToolLimit);
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_EQ(run->status, 0) << run->err;
  }
}

}  // namespace
}  // namespace e2e
