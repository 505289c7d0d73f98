/*
 * Replaces a file by writing a sibling ".tmp" file and renaming it over the target, all under one
 * lock. Failures come back as errors naming the path.
 */
#include "testing/appliance/recorder.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "base/format.h"

namespace appliance {

base::Error Recorder::Write(std::string_view name, base::ByteView contents) {
  if (dir_.empty()) return {};
  std::lock_guard lock(mu_);
  const std::filesystem::path dir(dir_);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return base::Errorf("record %s: %s", dir_, ec.message());
  const std::filesystem::path path = dir / name;
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(contents.data()), static_cast<std::streamsize>(contents.size()));
    // Closing flushes the buffer, so a write error that appears only then is caught by the check
    // before the rename.
    out.close();
    if (!out) return base::Errorf("record %s: write failed", tmp.string());
  }
  std::filesystem::rename(tmp, path, ec);
  if (ec) return base::Errorf("record %s: %s", path.string(), ec.message());
  return {};
}

}  // namespace appliance
