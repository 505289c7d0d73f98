/*
 * Checks ReadFile on both sides of its cap and the errors it reports. A table pairs each path with
 * a cap and either the size to be read or nothing, which stands for a refusal as too large. The
 * sources include files written by the test, devices and a FIFO that never ends, so both the size
 * check and the capped read are exercised.
 */
#include "cloud/platform/file/file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/testutil/temp_dir.h"
#include "cloud/testing/endless_fifo.h"

namespace cloud::platform::file {
namespace {

TEST(ReadFile, KeepsToItsCap) {
  base::testutil::TempDir dir("file");
  const std::string full = std::string(1000, 'x');
  auto write = [&](const std::string& name, std::size_t size) {
    const std::string path = dir.Path(name);
    std::ofstream(path, std::ios::binary) << full.substr(0, size);
    return path;
  };
  cloud::testing::EndlessFifo fifo(dir.Path("fifo"));
  struct Case {
    std::string path;
    std::size_t cap;
    std::optional<std::size_t> size;  // nothing: refused as too large
  };
  const Case cases[] = {
      {write("empty", 0), 10, 0},
      {write("under", 9), 10, 9},
      {write("at", 10), 10, 10},
      {write("over", 11), 10, std::nullopt},
      {write("far-over", 1000), 10, std::nullopt},
      {"/dev/null", 10, 0},
      {"/dev/zero", 10, std::nullopt},
      {fifo.path(), kMaxDocumentSize, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto got = ReadFile(c.path, c.cap);
    if (c.size) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, full.substr(0, *c.size));
      continue;
    }
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(base::Is(got.error(), kErrFileTooLarge));
    EXPECT_EQ(got.error().message(),
              "read " + c.path + ": file too large (the limit is " + std::to_string(c.cap) + " bytes)");
  }
}

TEST(ReadFile, FailuresNameTheFile) {
  base::testutil::TempDir dir("file");
  const std::string missing = dir.Path("missing");
  auto none = ReadFile(missing, 10);
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(IsNotExist(none.error()));
  EXPECT_EQ(none.error().message(), "open " + missing + ": No such file or directory");

  std::filesystem::create_directory(dir.Path("folder"));
  auto folder = ReadFile(dir.Path("folder"), 10);
  ASSERT_FALSE(folder.has_value());
  // The folder exists, so its failure must not pass for a missing file.
  EXPECT_FALSE(IsNotExist(folder.error()));
  EXPECT_EQ(folder.error().message(), "read " + dir.Path("folder") + ": Is a directory");
}

}  // namespace
}  // namespace cloud::platform::file
