/*
 * Checks what the binary log wrote with separate programs run as child processes. A test on the
 * fixture lists its log files with Files, passes a path to BinaryLogFileRecords and hands a record
 * from there to DecodeBinaryLogEntry. A child that fails is reported through EXPECT_EQ, so the
 * helper still returns whatever output there was.
 */
#include "rpc/observability/records/binarylog/testing/binarylog_testing.h"

#include <algorithm>
#include <filesystem>

#include "base/log/settings.h"
#include "base/registry/registry.h"
#include "base/testutil/child.h"
#include "base/testutil/read_file.h"
#include "rpc/observability/records/binarylog/binarylog.h"

namespace rpc::observability::records::binarylog::testing {

std::vector<std::string> BinaryLogFileRecords(const std::string& file, const base::testutil::TempDir& dir) {
  const std::string dump = dir.Path("dump");
  // Removes the dump of an earlier call: the loop below takes record-0, record-1 and so on until a
  // number is missing, so leftovers of a longer file would count as records of this one.
  std::filesystem::remove_all(dump);
  std::filesystem::create_directory(dump);
  const auto run = base::testutil::RunChild(
      {"/usr/bin/python3",
       std::string(HALVANE_SOURCE_DIR) + "/src/rpc/observability/records/recordio/testdata/read_records.py", file,
       "--dump", dump});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  std::vector<std::string> records;
  for (int i = 0; std::filesystem::exists(dump + "/record-" + std::to_string(i)); ++i) {
    records.push_back(base::testutil::ReadFile(dump + "/record-" + std::to_string(i)));
  }
  return records;
}

std::string DecodeBinaryLogEntry(const std::string& record) {
  const auto run = base::testutil::RunChild(
      {"protoc", "--decode=BinaryLogEntry",
       "--proto_path=" + std::string(HALVANE_SOURCE_DIR) + "/src/rpc/observability/records/binarylog", "binarylog.proto"},
      {}, {}, record);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return run.out;
}

void BinaryLogDiskFixture::SetUp() {
  halvane::registry::SetInitializedForTest(true);
  SetForTest(false, dir_.Path("logs"), false, "");
  std::filesystem::create_directory(dir_.Path("logs"));
}

void BinaryLogDiskFixture::TearDown() {
  // A fixed 200 MiB (200 << 20 = 209,715,200 bytes), not the value found before the test.
  base::log::TheSettings().max_log_bytes.store(200ull << 20);
  halvane::registry::SetInitializedForTest(false);
}

std::vector<std::string> BinaryLogDiskFixture::Files() const {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir_.Path("logs"))) {
    // is_regular_file follows links, so a link to a log file would pass without the second check.
    if (e.is_regular_file() && !e.is_symlink()) out.push_back(e.path().string());
  }
  // Directory iteration has no specified order.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace rpc::observability::records::binarylog::testing
