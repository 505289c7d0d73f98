// A software TPM for tests: starts `swtpm` on a pair of free loopback ports with a fresh state
// directory and runs `tpm2-tools` commands against it as subprocesses. Both are tied children
// (base/testutil/tied_child.h): they die with the thread that started them, so start a TPM that
// must outlive a call from a thread that lives as long. A process killed outright leaves its
// state folder behind, and the next TPM started with the same temporary folder removes it.
//
//   class MyTest : public tpm::testing::SoftwareTpmTest {};
//   TEST_F(MyTest, Quote) {
//     ASSERT_TRUE(tpm().Tool({"tpm2_createprimary", "-C", "o", "-c", tpm().Path("p.ctx")}));
//   }
//
// Tests using it join the gtest area `swtpm` (ctest label `swtpm`). Without the tools they skip
// with the reason, except under CI=true, where a missing tool fails the test.
// Each SoftwareTpm is used by one thread; distinct instances are independent.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/result.h"

namespace tpm::testing {

// What a finished subprocess left behind.
struct CommandResult {
  int exit_code = -1;  // -1 when it was ended by a signal
  std::string out;
  std::string err;
};

// Runs `argv` (argv[0] looked up on PATH) with `env` set in this process's environment, and
// waits for it. Fails only when it could not be started.
base::Result<CommandResult> RunCommand(const std::vector<std::string>& argv,
                                       const std::vector<std::string>& env = {});

// The tools the fixture needs that are not on PATH, as a sentence; empty when all are there.
std::string MissingTools();

// Skips the running test with that sentence when tools are missing; under CI=true it fails the
// test instead. Called from a fixture's SetUp, gtest then runs no test body.
void SkipOrFailWithoutTools();

class StateRoot;

class SoftwareTpm {
 public:
  // Starts a fresh TPM (state in a new folder below this process's one state folder in the
  // temporary folder), started up (TPM2_Startup CLEAR) at
  // `startup_locality`, 0 or 3: at 3, PCR 0 resets to ...03, as on a platform whose firmware
  // starts the TPM at locality 3. Later commands run at locality 0.
  static base::Result<std::unique_ptr<SoftwareTpm>> Start(int startup_locality = 0);
  // Stops the process it started and removes its directory.
  ~SoftwareTpm();
  SoftwareTpm(const SoftwareTpm&) = delete;
  SoftwareTpm& operator=(const SoftwareTpm&) = delete;

  int port() const { return port_; }
  // The TCTI configuration for tpm2-tools and the TSS libraries.
  std::string Tcti() const;
  // A file name inside the scratch directory (for keys, contexts and outputs).
  std::string Path(std::string_view name) const;
  base::Result<base::Bytes> ReadFile(std::string_view name) const;
  base::Error WriteFile(std::string_view name, base::ByteView data) const;

  // Runs one tpm2-tools command against this TPM, then flushes the transient objects it left
  // loaded (the TPM has only a few slots).
  base::Result<CommandResult> Run(const std::vector<std::string>& argv);
  // Like Run, but a non-zero exit is an error holding the command and its standard error.
  base::Error Tool(const std::vector<std::string>& argv);
  // Like Tool, returning the command's standard output.
  base::Result<std::string> ToolOutput(const std::vector<std::string>& argv);
  // Flushes every transient object, as `tpm2_flushcontext -t` does (but without a process).
  base::Error FlushTransient();

 private:
  SoftwareTpm() = default;
  base::Error Spawn(int ctrl_fd, bool startup);
  base::Error AwaitReady();
  base::Error StartUpAt(int locality);
  // Sends one TPM command on the server port and returns the whole response.
  base::Result<base::Bytes> Transact(base::ByteView command) const;
  void Stop();

  std::shared_ptr<StateRoot> root_;
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// A gtest fixture owning one SoftwareTpm per test.
class SoftwareTpmTest : public ::testing::Test {
 protected:
  void SetUp() override;
  SoftwareTpm& tpm() { return *tpm_; }

 private:
  std::unique_ptr<SoftwareTpm> tpm_;
};

}  // namespace tpm::testing
