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

#include "cloud/kms/testing/fake_kms.h"
#include "cloud/testing/python_server.h"
#include "cloud/testing/scoped_env.h"
#include "testing/e2e/appliance_runs.h"
#include "testing/e2e/child.h"
#include "testing/e2e/local_cloud.h"
#include "tpm/testing/swtpm_fixture.h"

namespace e2e {
namespace {

const std::string kTool = HALVANE_BINARY_DIR "/bin/ferrovault-attest-localcloud";

constexpr const char* kFailed = "\nFerrovault Activation Status: Failed\n";
// What one activation run left behind.
struct ActivationRun {
  Outcome tool;
  std::string appliance_err;
  std::string report_result;        // as the appliance recorded it
  std::optional<std::string> keys;  // the appliance's dek_keys, when it saved any
};

class ActivationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tpm::testing::SkipOrFailWithoutTools();
    ASSERT_TRUE(std::filesystem::exists(kAppliance)) << kAppliance << " is not built";
    ASSERT_TRUE(std::filesystem::exists(kTool)) << kTool << " is not built";
  }

  // Runs the tool with -activation (and `options`) against a fresh appliance of `scenario`
  // whose key paths name the LocalCloud's bucket and key (a LocalCloud must be live).
  ActivationRun Activate(const std::vector<std::string>& options, const char* scenario = "genuine") {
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
    std::vector<std::string> argv = {kTool, "-ip=" + ip, "-env=dev", "-activation"};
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
    (*appliance)->Signal(SIGTERM);
    auto stopped = (*appliance)->Wait(kStopLimit);
    if (stopped) run.appliance_err = stopped->err;
    EXPECT_TRUE(stopped && stopped->status == 0) << (stopped ? stopped->err : stopped.error().message());
    run.report_result = Slurp(records.path() / "report_result");
    if (std::filesystem::exists(records.path() / "dek_keys")) run.keys = Slurp(records.path() / "dek_keys");
    return run;
  }

  static std::string Transcript(const ActivationRun& run) {
    return "tool output:\n" + run.tool.out + "\ntool standard error:\n" + run.tool.err +
           "\nappliance standard error:\n" + run.appliance_err;
  }
};

// An appliance that fails validation learns nothing and makes the tool ask no cloud service.
TEST_F(ActivationTest, ImpostorApplianceGetsNothing) {
  auto cloud = LocalCloud::Start();
  ASSERT_TRUE(cloud) << cloud.error().message();
  const ActivationRun run = Activate({"-v"}, "tampered-event-log");
  SCOPED_TRACE(Transcript(run));
  EXPECT_EQ(run.tool.status, 1);
  EXPECT_NE(run.tool.out.find(kFailed), std::string::npos);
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
      {"no roots", R"({"token_url": "https://127.0.0.1:1/token"})", "names no root_ca_file"},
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
    auto tool = Child::Start({kTool, "-version"}, "");
    ASSERT_TRUE(tool) << tool.error().message();
    auto run = (*tool)->Wait(kToolLimit);
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_EQ(run->status, 2);
    EXPECT_NE(run->err.find(c.message), std::string::npos) << run->err;
    EXPECT_EQ(run->out, "");
  }
  // A usable file: the variant is the tool.
  std::ofstream((dir.path() / "config.json").string()) << R"({"root_ca_file": ")" << ca << R"("})";
  cloud::testing::ScopedEnv env("FERROVAULT_LOCALCLOUD", (dir.path() / "config.json").string());
  auto tool = Child::Start({kTool, "-version"}, "");
  ASSERT_TRUE(tool) << tool.error().message();
  auto run = (*tool)->Wait(kToolLimit);
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_EQ(run->status, 0) << run->err;
}

}  // namespace
}  // namespace e2e
