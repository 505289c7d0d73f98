// Process tests of the ferrovault-attest binary: its exit statuses and console texts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "base/os/socket.h"
#include "base/pipe_write.h"
#include "offline/external/attest/client/loopback_for_test.h"

extern char** environ;

namespace offline::external::attest::client {
namespace {

const std::string kTool = HALVANE_BINARY_DIR "/bin/ferrovault-attest";
const std::string kStampedTool = HALVANE_BINARY_DIR "/bin/ferrovault-attest-teststamp";

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `binary` with `args`, feeds it `input` and then end of input, and collects its output.
Outcome RunTool(const std::string& binary, const std::vector<std::string>& args, const std::string& input) {
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) posix_spawn_file_actions_addclose(&actions, fd);
  std::vector<char*> argv{const_cast<char*>(binary.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  int spawned = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  Outcome o;
  if (spawned != 0) return o;
  // A tool that ends at once (an option error) may close its input before reading it.
  (void)base::WriteNoSigpipe(in[1], input.data(), input.size());
  close(in[1]);
  pollfd fds[] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[] = {&o.out, &o.err};
  for (int open = 2; open > 0;) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  o.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return o;
}

// A TCP listener on <ip>:8081 that never accepts; after the tool ends, Connected says whether
// the tool opened a connection to it.
class Listener {
 public:
  explicit Listener(const std::string& ip) {
    namespace os = base::os;
    fd_ = os::OpenSocket(os::SocketFamily::kIPv4, os::SocketType::kStream).value_or(os::kInvalidSocket);
    (void)os::SetOption(fd_, os::SocketOption::kReuseAddress, 1);
    const auto at = os::ParseIPv4(ip.c_str());
    ok_ = fd_ != os::kInvalidSocket && at && !os::Bind(fd_, os::SocketAddress::IPv4(*at, 8081)) && !os::Listen(fd_, 8);
  }
  ~Listener() { (void)base::os::CloseSocket(fd_); }
  bool ok() const { return ok_; }
  // Whether a connection waits to be accepted, without waiting for one.
  bool Connected() const {
    namespace os = base::os;
    os::PollEntry waiting{fd_, os::kPollIn, 0};
    if (os::Poll(std::span(&waiting, 1), 0).value_or(0) != 1) return false;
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    Outcome o = RunTool(kTool, c.args, "\n");
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find(c.stderr_holds), std::string::npos) << o.err;
    EXPECT_EQ(o.out.find("Connecting"), std::string::npos) << o.out;
    EXPECT_FALSE(appliance->Connected());
  }
}

// The one test that waits for the full 30-second connect deadline: nothing listens there.
TEST(ToolProcessTest, NoApplianceGivesGuidanceThenThePromptAndStatus1) {
  Outcome o = RunTool(kTool, {"-ip=" + RandomLoopbackAddress(), "-v"}, "\n");
  EXPECT_EQ(o.status, 1);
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
