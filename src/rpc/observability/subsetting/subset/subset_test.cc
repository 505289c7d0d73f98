/*
 * Checks the registry inside the test process and the frontend id in child processes. Init sets
 * the id once per process, so each environment needs a fresh one: StartSubsetDriver runs the
 * driver program and splits its output into the registry lines and the id. The tests that use it
 * compare these with the expected registry text, a checksum worked out separately, and the id of a
 * second run.
 */
#include "rpc/observability/subsetting/subset/subset.h"

#include <gtest/gtest.h>

#include "base/log/init.h"
#include "base/testutil/child.h"
#include "rpc/observability/subsetting/subset/deterministic.h"

namespace rpc::observability::subsetting::subset {
namespace {

TEST(SubsetRegistryTest, NewMakesTheRegisteredAlgorithmOrNone) {
  Init();
  Init();  // a second start-up call changes nothing
  EXPECT_EQ(New("no-such-algorithm"), nullptr);
  const std::unique_ptr<Subsetter> made = New("deterministic");
  // A null result from New also casts to null, so the assertion below covers a missing algorithm
  // as well as one of the wrong type.
  const auto* deterministic = dynamic_cast<const BalancedSubsetter*>(made.get());
  ASSERT_NE(deterministic, nullptr);
  EXPECT_EQ(deterministic->FrontendID, ProcessFrontendID());
  EXPECT_GE(ProcessFrontendID(), 0);
}

TEST(SubsetRegistryDeathTest, DuplicateNameEndsTheProcessNamingIt) {
  EXPECT_DEATH(
      {
        base::log::Init();
        Init();
        Register("deterministic", [] { return std::make_unique<BalancedSubsetter>(); });
      },
      "subset.Register: duplicate deterministic");
}

// What a process prints after the tool's start-up: the algorithms registered and the id.
struct StartedDriver {
  std::string registry;
  // Ids are non-negative, so -1 shows that no id was read.
  std::int64_t frontend_id = -1;
};

StartedDriver StartSubsetDriver(const std::vector<std::string>& env, const std::vector<std::string>& unset) {
  const base::testutil::ChildRun run =
      base::testutil::RunChild({base::testutil::BuiltProgram("subset_start_driver")}, env, unset);
  EXPECT_EQ(run.exit_code, 0) << run.how << "\n" << run.err;
  StartedDriver out;
  if (run.out.size() < 2) return out;
  // The search starts before the final newline: in "a\n12\n" it begins at index 3 and finds the
  // newline at 1, leaving "a\n" for the registry and 12 for the id.
  const std::size_t last_line = run.out.rfind('\n', run.out.size() - 2);
  out.registry = run.out.substr(0, last_line + 1);
  out.frontend_id = std::stoll(run.out.substr(last_line + 1));
  return out;
}

constexpr const char* kRegisteredAlgorithms = "deterministic yes\nambrevel yes\nunknown no\n";

TEST(ProcessFrontendIDTest, InsideAClusterTaskIsTheAdler32OfTheJobName) {
  // The expected name below has web, alice and xy in lower case and leaves out the handle's 7 and
  // 99.
  const StartedDriver started = StartSubsetDriver(
      {"OSTREL_TASK_HANDLE=7.Web.Alice.99", "OSTREL_CELL=XY", "LOCKSERVICE_LOCALITY=Qa"}, {});
  EXPECT_EQ(started.registry, kRegisteredAlgorithms);

  // The job's naming-service name, built here from the same variables, through Python's zlib.
  const base::testutil::ChildRun reference = base::testutil::RunChild(
      {"/usr/bin/python3", "-c", "import zlib; print(zlib.adler32(b'/okad/qa/ostrel/xy/okad/alice/web'))"});
  ASSERT_EQ(reference.exit_code, 0) << reference.err;
  EXPECT_EQ(started.frontend_id, std::stoll(reference.out));
}

TEST(ProcessFrontendIDTest, OutsideAClusterTaskIsDrawnPerProcess) {
  const StartedDriver first = StartSubsetDriver({}, {"OSTREL_TASK_HANDLE"});
  const StartedDriver second = StartSubsetDriver({}, {"OSTREL_TASK_HANDLE"});
  EXPECT_EQ(first.registry, kRegisteredAlgorithms);
  EXPECT_GE(first.frontend_id, 0);
  EXPECT_GE(second.frontend_id, 0);
  EXPECT_NE(first.frontend_id, second.frontend_id);
}

}  // namespace
}  // namespace rpc::observability::subsetting::subset
