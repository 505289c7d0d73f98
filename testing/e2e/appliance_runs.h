// Shared pieces of the end-to-end runs: the test appliance's binary, a free loopback address
// for it, its start with a record folder, the bounds against a hung child, and a fixture for
// runs under faults. Test code, compiled into the tests that include it.
#pragma once

#include <arpa/inet.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "base/env.h"
#include "base/format.h"
#include "base/result.h"
#include "offline/external/attest/client/loopback_for_test.h"
#include "testing/e2e/child.h"
#include "tpm/testing/swtpm_fixture.h"

namespace e2e {

inline const std::string kAppliance = HALVANE_BINARY_DIR "/bin/ferrovault-appliance";

// The program a run starts as the tool: `built`, this build's binary, unless the environment
// variable `variable` names another in its place (the Windows build's tests name a script that
// runs its .exe under wine: cmake/windows_tests.cmake).
inline std::string ToolProgram(const char* variable, const std::string& built) {
  const std::string other = base::Getenv(variable);
  return other.empty() ? built : other;
}

// Generous bounds against a hung child; no run comes near them.
inline constexpr std::chrono::seconds kReadyLimit{120};
inline constexpr std::chrono::seconds kToolLimit{300};
inline constexpr std::chrono::seconds kStopLimit{60};

// The tool never runs the full server start-up routine, so no library may reach the work that
// waits for it: the process id and the companion-service locator end a process that does.
inline void ExpectNoStartUpUsageError(const std::string& tool_err) {
  for (const char* line : {"globalpid.Get called before halvane.Init", "Cannot locate the tovrask before halvane.Init"}) {
    EXPECT_EQ(tool_err.find(line), std::string::npos) << line;
  }
}

// The file's bytes; empty when it cannot be read.
inline std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A random loopback address on whose port 8081 nothing listens now (gRPC servers share a port
// silently, so a taken address would mix two runs).
inline std::string FreeLoopbackAddress() {
  for (int attempt = 0; attempt < 20; ++attempt) {
    const std::string ip = offline::external::attest::client::RandomLoopbackAddress();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(8081);
    ::inet_pton(AF_INET, ip.c_str(), &addr.sin_addr);
    const bool free = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (fd >= 0) ::close(fd);
    if (free) return ip;
  }
  return "";
}

// A temporary directory, removed with everything in it at the end of the scope.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "e2e-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Starts the test appliance on `ip`, recording into `records`, with `args` beyond those, and
// waits for its ready line.
inline base::Result<std::unique_ptr<Child>> StartAppliance(const std::string& ip, const TempDir& records,
                                                           const std::vector<std::string>& args) {
  std::vector<std::string> argv = {kAppliance, "-address=" + ip, "-record_dir=" + records.path().string()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto appliance = Child::Start(argv, "");
  if (!appliance) return appliance;
  auto ready = (*appliance)->AwaitLine(kReadyLimit);
  if (!ready) return base::Fail(ready.error());
  if (*ready != "ready " + ip + ":8081") return base::Fail(base::Errorf("the appliance said %q", *ready));
  return appliance;
}

// One appliance at a time on a free loopback address, recording into a folder of its own, for
// runs under faults of the workstation's console or of the appliance itself.
class ApplianceFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tpm::testing::SkipOrFailWithoutTools();
    ASSERT_TRUE(std::filesystem::exists(kAppliance)) << kAppliance << " is not built";
    ASSERT_FALSE(records_.path().empty());
    ASSERT_FALSE(ip_.empty()) << "no free loopback address";
  }

  // Ends the appliance (going on first if it stopped itself) and returns the result it recorded.
  std::string StopAppliance(Child& appliance) {
    appliance.Signal(SIGCONT);
    appliance.Signal(SIGTERM);
    auto stopped = appliance.Wait(kStopLimit);
    EXPECT_TRUE(stopped) << stopped.error().message();
    return Slurp(records_.path() / "report_result");
  }

  TempDir records_;
  const std::string ip_ = FreeLoopbackAddress();
};

}  // namespace e2e
