/*
 * Makes a uniquely named folder and deletes it with the object. Paths cross to and from UTF-8
 * through the os helpers, so names mean the same on each platform.
 */
#include "base/testutil/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <system_error>

#include "base/os/file.h"
#include "base/os/path.h"

namespace base::testutil {

TempDir::TempDir(std::string_view prefix) {
  std::error_code ec;
  std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  const std::string name = os::Utf8FromPath(tmp / os::PathFromUtf8(std::string(prefix) + "-"));
  const Result<std::string> made = os::MakeTempDir(name);
  if (!made) {
    ADD_FAILURE() << "temporary folder " << name << "XXXXXX: " << made.error().message();
    // path_ stays empty, which tells the destructor that there is nothing to remove.
    return;
  }
  path_ = os::PathFromUtf8(*made);
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports a failed removal in ec instead of throwing from a destructor.
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Path(std::string_view name) const { return os::Utf8FromPath(path_ / os::PathFromUtf8(name)); }

std::string TempDir::Write(std::string_view name, std::string_view content) const {
  const std::string path = Path(name);
  std::ofstream out(os::PathFromUtf8(path), std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Closing flushes the buffer, so a late write error shows in the stream state only after this.
  out.close();
  if (!out) ADD_FAILURE() << "writing " << path << " failed";
  return path;
}

}  // namespace base::testutil
