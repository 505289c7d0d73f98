/*
 * Tests the process and build records both through their accessors and through their wire form.
 * The wire form goes through protoc, which must be runnable here and prints field numbers without
 * a schema, so presence, count and encoding can be checked. The fixture supplies a fixed command
 * line and user and clears the task handle, and the cluster tests then set their own variables
 * over it. The build test needs no fixture, since it makes its record from stamps alone.
 */
#include "host/processinfo/processinfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "base/flag/flag.h"
#include "base/registry/registry.h"
#include "base/testutil/child.h"
#include "cloud/testing/scoped_env.h"
#include "host/ipaddress/ipaddress.h"
#include "host/localip/localip.h"

namespace host::processinfo {
namespace {

using cloud::testing::ScopedEnv;

// protoc's reading of a record's wire form, one line per field.
std::vector<std::string> DecodeRaw(const google::protobuf::Message& record) {
  // The serialized bytes are the child's standard input, which --decode_raw reads. A failed run is
  // recorded but does not stop the test, which goes on with whatever lines came out.
  const auto run = base::testutil::RunChild({"protoc", "--decode_raw"}, {}, {}, record.SerializeAsString());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  std::vector<std::string> lines;
  std::istringstream in(run.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// protoc indents nested fields, so a prefix that begins with a digit matches top-level fields
// only. The ": " in a prefix keeps field 4 apart from field 41.
std::size_t CountStartingWith(const std::vector<std::string>& lines, std::string_view prefix) {
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
}

class ProcessInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // New takes the process id, which is to be had only once start-up has begun; this puts the
    // test process in that state.
    halvane::registry::SetInitializedForTest(true);
    // The arguments are stored but not parsed; New reads them as they stand.
    base::flag::Init({"/opt/tool/bin/prog", "--ip=10.0.0.1", "go"});
  }
  void TearDown() override { halvane::registry::SetInitializedForTest(false); }

  // Cleared so that a run inside a cluster task still starts without a task group. Members are
  // built before SetUp, and a test's own ScopedEnv for the same variable ends before this one.
  ScopedEnv handle_{"OSTREL_TASK_HANDLE", std::nullopt};
  ScopedEnv user_{"USER", "alice"};
};

TEST_F(ProcessInfoTest, TheRecordOutsideAClusterTask) {
  Init();
  const Record record = New();
  EXPECT_TRUE(record.warnings.empty());
  const ProcessInfo& info = record.info;
  EXPECT_EQ(info.executable_name(), "/opt/tool/bin/prog");
  EXPECT_EQ(info.command_line(), "/opt/tool/bin/prog --ip=10.0.0.1 go");
  EXPECT_EQ(info.user(), "alice");
  EXPECT_EQ(info.programming_language(), "C++");
  // In seconds, 1.7e9 falls in November 2023; a start time left at 0, as without Init, fails here.
  EXPECT_GT(info.process_start_time(), 1.7e9);
  EXPECT_EQ(info.hostname().find_first_of(".: "), std::string::npos) << info.hostname();

  const std::vector<std::string> lines = DecodeRaw(info);
  ASSERT_EQ(CountStartingWith(lines, "1: 0x"), 1u);  // a fixed64 prints in hexadecimal
  // The width tells the type: a fixed64 prints 16 digits after "0x" and a fixed32 prints 8, so the
  // line is 5 + 16 = 21 characters. It is the first line because field 1 is written first.
  EXPECT_EQ(lines.front().size(), std::string("1: 0x").size() + 16) << lines.front();
  // The expected counts come from the same lookup that New uses, so a host with no addresses
  // passes with zero of each. One line for each IPv4 address also shows that the list is not
  // packed, as a packed list would print as one line.
  std::size_t ipv4 = 0;
  const auto addresses = localip::LocalIPs();
  for (const auto& ip : addresses) ipv4 += ipaddress::ToUint32(ip).has_value();
  EXPECT_EQ(CountStartingWith(lines, "4: 0x"), ipv4);
  EXPECT_EQ(CountStartingWith(lines, "23: "), addresses.size());
  // The uid of a process without one, 0xFFFFFFFF, printed as a decimal varint.
  EXPECT_EQ(CountStartingWith(lines, "26: 4294967295"), 1u);
  EXPECT_EQ(CountStartingWith(lines, "6 {"), 0u);
  EXPECT_EQ(CountStartingWith(lines, "17 {"), 1u);
}

TEST_F(ProcessInfoTest, AClusterTask) {
  // The parts are index, job, user and task uid: 3, myjob, bob and 1234, each checked below.
  ScopedEnv handle("OSTREL_TASK_HANDLE", "3.myjob.bob.1234");
  ScopedEnv cell("OSTREL_CELL", "xy");
  ScopedEnv lock_cell("LOCKSERVICE_LOCALITY", "xz");
  ScopedEnv accounting("OSTREL_ACCOUNTING_USER", "team");
  ScopedEnv app_class("OSTREL_APPCLASS", "PRODUCTION_BATCH");
  ScopedEnv uid("OSTREL_JOB_UID", "77");
  ScopedEnv job_priority("OSTREL_JOB_PRIORITY_WHEN_SCHEDULED", "200");
  ScopedEnv alloc_priority("OSTREL_ALLOC_PRIORITY_WHEN_SCHEDULED", "3000000000");  // too big: left out
  const Record record = New();
  EXPECT_TRUE(record.warnings.empty());
  ASSERT_TRUE(record.info.has_ostreldata());
  const ProcessInfo::OstrelData& task = record.info.ostreldata();
  EXPECT_EQ(task.ostrel_cell(), "xy");
  EXPECT_EQ(task.lurvik_cell(), "xz");
  EXPECT_EQ(task.ostreluser(), "bob");
  EXPECT_EQ(task.jobname(), "myjob");
  EXPECT_EQ(task.taskid(), 3);
  EXPECT_EQ(task.taskuid(), 1234);
  EXPECT_EQ(task.task_handle(), "3.myjob.bob.1234");
  EXPECT_EQ(task.accounting_user(), "team");
  // Set by one name and compared by another, which holds only while both names have the same
  // number in the enum.
  EXPECT_EQ(task.app_class(), AppClass::LATENCY_TOLERANT_PRIMARY);
  EXPECT_EQ(task.jobuid(), 77);
  EXPECT_EQ(task.job_priority_when_scheduled(), 200);
  // 3000000000 is above the int32 maximum of 2147483647, and the field must be absent, not clamped
  // or wrapped.
  EXPECT_FALSE(task.has_alloc_priority_when_scheduled());
}

TEST_F(ProcessInfoTest, AMalformedTaskHandle) {
  // Only three parts, so the pattern of four does not match.
  ScopedEnv handle("OSTREL_TASK_HANDLE", "3.myjob.1234");
  // These bytes must not parse as a message, or protoc prints a nested group that upsets the list
  // of numbers below. "a" is 0x61, field 12 with an 8-byte value, and only six bytes follow, so it
  // prints as text; "xy" would parse as field 15 with the value 121.
  ScopedEnv cell("OSTREL_CELL", "ab-cell");
  ScopedEnv app_class("OSTREL_APPCLASS", "NOT_A_CLASS");
  ScopedEnv uid("OSTREL_JOB_UID", std::nullopt);
  const Record record = New();
  ASSERT_EQ(record.warnings.size(), 1u);
  EXPECT_NE(record.warnings[0].find("does not match"), std::string::npos) << record.warnings[0];
  const std::vector<std::string> lines = DecodeRaw(record.info);
  const auto group = std::find(lines.begin(), lines.end(), "6 {");
  // Must stop the test, since group + 1 is formed next.
  ASSERT_NE(group, lines.end());
  // The closing brace of the group itself has no indent, so the exact match "}" passes over the
  // braces of deeper groups.
  const std::vector<std::string> inside(group + 1, std::find(group, lines.end(), "}"));
  std::vector<std::string> numbers;  // of the group's own fields, indented once
  for (const std::string& line : inside) {
    // For a line such as `  7: "ab-cell"` the search from position 2 finds the colon at 3, leaving
    // "7".
    if (!line.starts_with("    ")) numbers.push_back(line.substr(2, line.find_first_of(": ", 2) - 2));
  }
  // Field 8 is expected although this test does not set the lock cell's variable: setting a field
  // marks it present even with empty text.
  EXPECT_EQ(numbers, (std::vector<std::string>{"7", "8"})) << "only the cells";
}

TEST(ProcessInfoBuildTest, EveryFilledFieldIsPresent) {
  base::build::Stamps raw;
  raw.build_target = "//tool:attest";
  raw.timestamp = "1700000000";
  raw.changelist = "12345";
  raw.baseline_changelist = "12000";
  raw.build_dir = "/build/dir";
  raw.depot_path = "//depot/tool";
  raw.build_client = "client-7";
  raw.build_client_status = "1";
  raw.volq_snapshot = "987";
  raw.build_id = "build-id-1";
  raw.build_label = "release-1";
  // Stamps go through Settle before NewBuildInfo sees them, so every change to `raw` below is
  // settled again.
  const base::build::Stamps stamps = base::build::Settle(raw);
  const BuildInfo info = NewBuildInfo(stamps);
  EXPECT_EQ(info.build_timestamp(), 1700000000);
  EXPECT_EQ(info.build_changelist(), 12345);
  EXPECT_EQ(info.baseline_changelist(), 12000);
  EXPECT_EQ(info.volq_snapshot(), 987);
  EXPECT_EQ(info.build_client_status(), BuildInfo::MINT);
  std::vector<std::string> numbers;
  // protoc prints a text field whose bytes happen to parse as a message (the linker build id's hex
  // digits may) as a group of indented lines: only the lines at the top level name fields.
  for (const std::string& line : DecodeRaw(info)) {
    if (!line.empty() && line[0] != ' ' && line[0] != '}') numbers.push_back(line.substr(0, line.find_first_of(": ")));
  }
  // Compared as numbers, because as text "10" would sort before "2".
  std::sort(numbers.begin(), numbers.end(), [](const std::string& a, const std::string& b) { return std::stoi(a) < std::stoi(b); });
  // One number for each of the twelve setters in NewBuildInfo; a field added there must be added
  // here.
  EXPECT_EQ(numbers, (std::vector<std::string>{"1", "2", "3", "5", "6", "7", "8", "9", "10", "11", "14", "16"}));

  const struct {
    const char* stamp;
    BuildInfo::BuildClientStatus status;
  } statuses[] = {{"1", BuildInfo::MINT}, {"0", BuildInfo::MODIFIED}, {"2", BuildInfo::BUILD_CLIENT_STATUS_UNSPECIFIED},
                  {"", BuildInfo::BUILD_CLIENT_STATUS_UNSPECIFIED}};
  for (const auto& c : statuses) {
    raw.build_client_status = c.stamp;
    EXPECT_EQ(NewBuildInfo(base::build::Settle(raw)).build_client_status(), c.status) << c.stamp;
  }
  raw.volq_snapshot = "unknown";
  EXPECT_EQ(NewBuildInfo(base::build::Settle(raw)).volq_snapshot(), 0);
  // Digits followed by other text count as no number at all, not as 12.
  raw.volq_snapshot = "12x";
  EXPECT_EQ(NewBuildInfo(base::build::Settle(raw)).volq_snapshot(), 0);
}

}  // namespace
}  // namespace host::processinfo
