#include "cloud/platform/file/file.h"

#include <algorithm>
#include <cerrno>

#include "base/format.h"
#include "base/os/file.h"

namespace cloud::platform::file {
namespace {

base::Error TooLarge(const std::string& path, std::size_t max_bytes) {
  return base::MakePathError("read", path, base::Errorf("%w (the limit is %d bytes)", kErrFileTooLarge, max_bytes));
}

// Appends what `file` gives to `data` until the end of the file or until `data` holds `limit`
// bytes.
base::Error ReadUpTo(const base::os::File& file, const std::string& path, std::size_t limit, std::string& data) {
  char buf[8192];
  while (data.size() < limit) {
    const std::size_t want = std::min(sizeof buf, limit - data.size());
    const base::Result<std::size_t> n = file.Read(buf, want);
    if (!n) return base::MakePathError("read", path, n.error());
    if (*n == 0) break;
    data.append(buf, *n);
  }
  return base::Error();
}

}  // namespace

base::Result<std::string> ReadFile(const std::string& path, std::size_t max_bytes) {
  const base::Result<base::os::File> file = base::os::File::Open(path);
  if (!file) return base::Fail(base::MakePathError("open", path, file.error()));
  std::string data;
  if (const base::Result<base::os::FileInfo> info = file->Info(); info && info->regular && info->size > 0) {
    if (info->size > max_bytes) return base::Fail(TooLarge(path, max_bytes));
    data.reserve(static_cast<std::size_t>(info->size));
  }
  // One byte past the cap tells a file of exactly the cap from a longer one.
  if (base::Error err = ReadUpTo(*file, path, max_bytes + 1, data)) return base::Fail(std::move(err));
  if (data.size() > max_bytes) return base::Fail(TooLarge(path, max_bytes));
  return data;
}

base::Result<std::string> ReadRegularFile(const std::string& path, std::size_t max_bytes) {
  // Opened without waiting, so that the open of a FIFO does not wait for a writer (nor that of a
  // device for its line); the type is checked on what was opened, so a swap of the path between
  // a check and the open cannot slip anything past it.
  base::os::OpenOptions options;
  options.no_wait = true;
  const base::Result<base::os::File> file = base::os::File::Open(path, options);
  if (!file) return base::Fail(base::MakePathError("open", path, file.error()));
  const base::Result<base::os::FileInfo> info = file->Info();
  if (!info) return base::Fail(base::MakePathError("read", path, info.error()));
  if (!info->regular) return base::Fail(base::MakePathError("read", path, kErrNotRegularFile));
  if (info->size > max_bytes) return base::Fail(TooLarge(path, max_bytes));
  // A regular file is read in the ordinary blocking way.
  if (base::Error err = file->SetBlocking()) return base::Fail(base::MakePathError("read", path, err));
  std::string data;
  data.reserve(static_cast<std::size_t>(info->size));
  if (base::Error err = ReadUpTo(*file, path, static_cast<std::size_t>(info->size), data)) {
    return base::Fail(std::move(err));
  }
  return data;
}

bool IsNotExist(const base::Error& err) {
  const auto* path = base::As<base::PathError>(err);
  const auto* sys = base::As<base::SystemError>(err);
  return path != nullptr && path->op == "open" && sys != nullptr && sys->errno_value == ENOENT;
}

}  // namespace cloud::platform::file
