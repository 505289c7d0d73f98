// Its cases are POSIX's devices, FIFOs and error texts (base/os/file_test.cc holds the portable
// reads).
#include "cloud/platform/file/file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/testutil/temp_dir.h"
#include "base/testutil/writerless_fifo.h"
#include "cloud/testing/endless_fifo.h"

namespace cloud::platform::file {
namespace {

TEST(ReadFile, KeepsToItsCap) {
  base::testutil::TempDir dir("file");
  // Every file written holds a prefix of this text, so a case needs only a size to state the
  // contents it expects.
  const std::string full = std::string(1000, 'x');
  auto write = [&](const std::string& name, std::size_t size) {
    const std::string path = dir.Path(name);
    std::ofstream(path, std::ios::binary) << full.substr(0, size);
    return path;
  };
  // Has no end of file to stop at, so only the cap can end this read: with kMaxDocumentSize it
  // stops after 1048577 bytes.
  cloud::testing::EndlessFifo fifo(dir.Path("fifo"));
  struct Case {
    std::string path;
    std::size_t cap;
    std::optional<std::size_t> size;  // nothing: refused as too large
  };
  // With a cap of 10, "at" passes because the read asks for up to 11 bytes and gets 10. "over" is
  // refused by its size before any read. /dev/zero is not a regular file, so its size is not
  // consulted: 11 bytes are read and the eleventh refuses it.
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

  // A directory can be opened for reading here and fails only at the read, so the message starts
  // with "read" and IsNotExist, which wants a failed open, is false.
  std::filesystem::create_directory(dir.Path("folder"));
  auto folder = ReadFile(dir.Path("folder"), 10);
  ASSERT_FALSE(folder.has_value());
  EXPECT_FALSE(IsNotExist(folder.error()));
  EXPECT_EQ(folder.error().message(), "read " + dir.Path("folder") + ": Is a directory");
}

// Whatever the path names, the read returns at once: a FIFO without a writer, one whose writer
// never stops and a device that never ends are refused by their type, and a regular file is
// held to its cap.
TEST(ReadRegularFile, ReadsOnlyRegularFilesAndNeverWaits) {
  base::testutil::TempDir dir("file");
  const std::string regular = dir.Write("regular", "0123456789");
  // The type is taken from what was opened, so the link must be refused as the device behind it,
  // under the link's own path.
  const std::string zero_link = dir.Path("zero");
  std::filesystem::create_symlink("/dev/zero", zero_link);
  std::filesystem::create_directory(dir.Path("folder"));
  base::testutil::WriterlessFifo writerless(dir.Path("writerless"));
  cloud::testing::EndlessFifo endless(dir.Path("endless"));
  const auto refused = [](const std::string& path) { return "read " + path + ": not a regular file"; };
  struct Case {
    std::string path;
    std::size_t cap;
    std::string contents;
    std::string error;  // empty: read
  };
  // The first two cases share a 10-byte file: a cap of 10 lets it through, and 9 refuses it by its
  // size. The missing path fails at the open, before the type check.
  const Case cases[] = {
      {regular, 10, "0123456789", ""},
      {regular, 9, "", "read " + regular + ": file too large (the limit is 9 bytes)"},
      {writerless.path(), kMaxDocumentSize, "", refused(writerless.path())},
      {endless.path(), kMaxDocumentSize, "", refused(endless.path())},
      {zero_link, kMaxDocumentSize, "", refused(zero_link)},
      {"/dev/null", kMaxDocumentSize, "", refused("/dev/null")},
      {dir.Path("folder"), kMaxDocumentSize, "", refused(dir.Path("folder"))},
      {dir.Path("missing"), kMaxDocumentSize, "", "open " + dir.Path("missing") + ": No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto got = writerless.Guarded([&] { return ReadRegularFile(c.path, c.cap); });
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, c.contents);
      continue;
    }
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), c.error);
    // Compares two truth values: the sentinel must be there when the refusal text is expected and
    // absent for the other errors, such as the size and the missing file.
    EXPECT_EQ(base::Is(got.error(), kErrNotRegularFile), c.error == refused(c.path));
  }
}

}  // namespace
}  // namespace cloud::platform::file
