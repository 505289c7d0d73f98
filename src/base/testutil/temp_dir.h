// A per-test temporary folder: created empty (mode 0700) below the temporary folder that TMPDIR
// names (the test run points it into the build folder), and removed with everything in it when
// the object goes. Tests write only below one of these.
//
//   base::testutil::TempDir dir("keys_test");
//   std::ofstream(dir.Path("key.pem")) << pem;
//
// Test code; one per test, used by one thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace base::testutil {

class TempDir {
 public:
  // A new folder named <prefix>-XXXXXX. A folder that cannot be made fails the running test
  // (and path() is then empty).
  explicit TempDir(std::string_view prefix = "test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // `name` (UTF-8) inside the folder, as a UTF-8 string for command lines and the tree's calls.
  std::string Path(std::string_view name) const;
  // Writes `content` to the file `name` inside the folder, replacing what it held; its Path.
  // A file that cannot be written fails the running test.
  std::string Write(std::string_view name, std::string_view content) const;

 private:
  std::filesystem::path path_;
};

}  // namespace base::testutil
