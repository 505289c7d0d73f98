#include "rpc/server/machine_owner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/log/init.h"
#include "base/registry/registry.h"
#include "base/testutil/child.h"
#include "base/testutil/log_capture.h"
#include "base/testutil/scoped_flag.h"
#include "base/testutil/temp_dir.h"
#include "rpc/core/internal/startup_steps.h"
#include "security/hvkt/hvkt.h"

namespace rpc {
namespace {

// A machine-identity file in `dir` owned by user `user`, encoded by protoc from its text form.
void WriteOwnedIdentity(const base::testutil::TempDir& dir, const std::string& user) {
  const base::testutil::ChildRun run = base::testutil::RunChild(
      {"protoc", "--proto_path=" + std::string(HALVANE_SOURCE_DIR) + "/src",
       "--encode=security_prodid.HalvaneMachineIdentityProto", "security/proto/machine_identity.proto"},
      {}, {}, "owner { scope: SORVIK_USER sorvik_user { user_name: '" + user + "' } }");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::ofstream(dir.Path(std::string(security::hvkt::kMachineIdentityFile)), std::ios::binary) << run.out;
}

TEST(MachineOwnerTest, LookupStripsTheUserPrefixAndLogsFailures) {
  base::testutil::TempDir dir("machine_owner_test");
  WriteOwnedIdentity(dir, "alice");
  lookupMachineOwner({security::hvkt::CustomPath, dir.path().string()});
  EXPECT_EQ(MachineOwner(), "alice");

  base::testutil::LogCapture log;
  lookupMachineOwner({security::hvkt::CustomPath, dir.Path("missing")});
  EXPECT_EQ(MachineOwner(), "");
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].front(), 'I');
  EXPECT_NE(log.lines()[0].find("] Got error when getting machine owner: failed to get proto for HVKT path: "), std::string::npos)
      << log.lines()[0];
}

// The lookup is the server's start-up work: registered by the runtime's start-up step, run only by
// the full start-up routine. A process of its own runs that routine for the first time.
TEST(MachineOwnerTest, RunsOnlyInTheFullStartUp) {
  base::testutil::TempDir dir("machine_owner_startup");
  WriteOwnedIdentity(dir, "bob");
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        base::log::Init();  // the standard-error sink
        security::hvkt::Init();
        base::testutil::ScopedFlag live("live_halvane_machine_identity_dir", dir.path().string());
        internal::RegisterServerStartup();  // the runtime's start-up step, alone
        const bool before = MachineOwner().empty();
        halvane::registry::RunInitsForTest();
        const bool ok = before && MachineOwner() == "bob";
        std::filesystem::remove_all(dir.path());  // this process made its own copy of the folder
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
}  // namespace rpc
