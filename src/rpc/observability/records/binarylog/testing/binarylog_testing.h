// Test support for the binary log on disk: a fixture whose logs go to a folder of its own, and
// the files' records read back by independent tools (the Python record reader, protoc). Test
// code; one test thread.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testutil/temp_dir.h"

namespace rpc::observability::records::binarylog::testing {

// Walks `file` with the independent record reader and returns its records' bytes; `dir` holds
// the reader's output.
std::vector<std::string> BinaryLogFileRecords(const std::string& file, const base::testutil::TempDir& dir);

// protoc --decode=BinaryLogEntry of one record.
std::string DecodeBinaryLogEntry(const std::string& record);

// Disk logs, after start-up, in the folder "logs" of dir_; the size limit is put back after the test.
class BinaryLogDiskFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The log files of the folder (not the links), sorted.
  std::vector<std::string> Files() const;

  base::testutil::TempDir dir_{"binarylog_test"};
};

}  // namespace rpc::observability::records::binarylog::testing
