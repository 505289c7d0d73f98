// Process tests of the ferrovault-attest binary: its exit statuses and console texts.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "base/os/socket.h"
#include "base/testutil/child.h"
#include "offline/external/attest/client/loopback_for_test.h"

namespace offline::external::attest::client {
namespace {

// Both builds of the tool are needed: the unstamped one warns on -version, the stamped one does
// not.
const std::string kTool = base::testutil::BuiltProgram("ferrovault-attest");
const std::string kStampedTool = base::testutil::BuiltProgram("ferrovault-attest-teststamp");

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `binary` with `args`, feeds it `input` and then end of input, and collects its output.
Outcome RunTool(const std::string& binary, const std::vector<std::string>& args, const std::string& input) {
  std::vector<std::string> argv{binary};
  argv.insert(argv.end(), args.begin(), args.end());
  const base::testutil::ChildRun run = base::testutil::RunChild(argv, {}, {}, input);
  return {run.exit_code, run.out, run.err};
}

// A TCP listener on <ip>:8081 that never accepts; after the tool ends, Connected says whether
// the tool opened a connection to it.
class Listener {
 public:
  explicit Listener(const std::string& ip) {
    namespace os = base::os;
    // A failed open leaves kInvalidSocket instead of ending the test; the last step below turns it
    // into ok() being false.
    fd_ = os::OpenSocket(os::SocketFamily::kIPv4, os::SocketType::kStream).value_or(os::kInvalidSocket);
    (void)os::SetOption(fd_, os::SocketOption::kReuseAddress, 1);
    const auto at = os::ParseIPv4(ip.c_str());
    // Bind and Listen return an error, so ! means success. The order matters: the address is read
    // only once it has parsed, and Listen follows a successful Bind. The backlog lets the kernel
    // complete a connection that nobody accepts, which is what Connected later finds.
    ok_ = fd_ != os::kInvalidSocket && at && !os::Bind(fd_, os::SocketAddress::IPv4(*at, 8081)) && !os::Listen(fd_, 8);
  }
  ~Listener() { (void)base::os::CloseSocket(fd_); }
  bool ok() const { return ok_; }
  // Whether a connection waits to be accepted, without waiting for one.
  bool Connected() const {
    namespace os = base::os;
    // A listening socket polls as readable while a connection is queued. The timeout of 0 makes
    // Poll return at once, and Accept is reached only when a connection was reported.
    os::PollEntry waiting{fd_, os::kPollIn, 0};
    if (os::Poll(std::span(&waiting, 1), 0).value_or(0) != 1) return false;
    // Accept takes the connection off the queue, so one call accounts for one connection and a
    // later call sees only what still waits.
    const os::SocketResult<os::SocketHandle> conn = os::Accept(fd_);
    if (!conn) return false;
    (void)os::CloseSocket(*conn);
    return true;
  }

 private:
  base::os::SocketHandle fd_;
  bool ok_ = false;
};

TEST(ToolProcessTest, VersionOfAnUnstampedBuildWarnsAndPrints) {
  Outcome o = RunTool(kTool, {"-version"}, "");
  EXPECT_EQ(o.status, 0);
  // The id class leaves out l, I, O, 0 and 1. regex_match needs the pattern to cover the whole
  // output, so an extra line or a missing final line break fails. The warning is expected on
  // standard output, ahead of the version line.
  const std::regex want(
      R"(\[\d+\] \[[a-km-zA-HJ-NP-Z2-9]{3}\] \[WARN\] \d{4}/\d\d/\d\d \d\d:\d\d:\d\d version\.cc:\d+: )"
      R"(Binary was built without setting version\. So, version is not initialized\. ### version=versionless)"
      "\n"
      R"(Version: "versionless")"
      "\n");
  EXPECT_TRUE(std::regex_match(o.out, want)) << o.out;
}

TEST(ToolProcessTest, VersionOfAStampedBuildPrintsOnlyTheVersion) {
  Outcome o = RunTool(kStampedTool, {"-version"}, "");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "Version: \"vorlid_full_release_20260918_0900\"\n");
}

TEST(ToolProcessTest, TheHostLibrariesOptionsParseAndShowInTheFullHelp) {
  const char* const names[] = {"tovrask_enabled", "use_cpp_tovrask", "talvex_add_annotations_to_skiro",
                               "talvex_skiro_proto_inverse_probability"};
  Outcome help = RunTool(kTool, {"-helpfull"}, "");
  EXPECT_EQ(help.status, 2);
  // The leading dash and the trailing = tie the match to an option's own entry in the help rather
  // than to a mention of its name elsewhere.
  for (const char* name : names) EXPECT_NE(help.err.find("-" + std::string(name) + "="), std::string::npos) << name;
  Outcome set = RunTool(kTool,
                        {"-tovrask_enabled=false", "-use_cpp_tovrask=false", "-talvex_add_annotations_to_skiro=false",
                         "-talvex_skiro_proto_inverse_probability=9", "-only_check_args"},
                        "");
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.err.find("tovrask"), std::string::npos) << set.err;
  EXPECT_EQ(set.err.find("globalpid"), std::string::npos) << set.err;
}

TEST(ToolProcessTest, OptionErrorsEndWithStatus2BeforeAnyConnect) {
  std::string ip;
  std::unique_ptr<Listener> appliance;
  // Port 8081 is fixed, so only the address can vary: when the port is taken there, ok() is false
  // and the next of up to ten random addresses is tried.
  for (int tries = 0; !(appliance && appliance->ok()) && tries < 10; ++tries) {
    ip = RandomLoopbackAddress();
    appliance = std::make_unique<Listener>(ip);
  }
  ASSERT_TRUE(appliance->ok());
  struct Case {
    std::vector<std::string> args;
    const char* stderr_holds;
  } cases[] = {
      {{"-ip=" + ip, "-no_such_option"}, "no_such_option"},
      {{"-ip=" + ip, "-skip_pcr0", "false"},
       "unexpected argument \"false\": boolean options take their value as -name=value\n"},
      {{"-ip=" + ip, "-env=dev", "extra"}, "unexpected argument \"extra\""},
      // Arguments outside ASCII reach the options whole.
      {{"-ip=" + ip, "-env=dev", "José 山田 𝄞"}, "unexpected argument \"José 山田 𝄞\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    Outcome o = RunTool(kTool, c.args, "\n");
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find(c.stderr_holds), std::string::npos) << o.err;
    EXPECT_EQ(o.out.find("Connecting"), std::string::npos) << o.out;
    // The cases share one listener. Connected removes the connection it finds, so a connection is
    // charged to the case that made it.
    EXPECT_FALSE(appliance->Connected());
  }
}

// The one test that waits for the full 30-second connect deadline: nothing listens there.
TEST(ToolProcessTest, NoApplianceGivesGuidanceThenThePromptAndStatus1) {
  Outcome o = RunTool(kTool, {"-ip=" + RandomLoopbackAddress(), "-v"}, "\n");
  EXPECT_EQ(o.status, 1);
  // The whole output is compared, so the order is fixed too: guidance, error, assistance, and the
  // prompt last with no line break after it.
  EXPECT_EQ(o.out,
            "\nConnecting to the Ferrovault...\n"
            "\nFerrovault Attestation Application didn't find the appliance.\n\nVerify that the workstation is "
            "connected to the management port on the appliance, and then run 'ping 169.254.20.1' to verify the "
            "appliance is reachable on the network. If the device is reachable, re-run this application.\n"
            "ERROR: Failed to connect to appliance: connecting to the appliance: context deadline exceeded\n"
            "\nFor assistance, please contact the Ferrovault support team.\n"
            "\nPress enter to exit");
}

}  // namespace
}  // namespace offline::external::attest::client
