#include "debug/tracesink/record_files.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/log/log.h"
#include "base/os/path.h"
#include "base/rand/rand.h"
#include "cloud/platform/file/file.h"
#include "debug/tracesink/trace_config.pb.h"
#include "rpc/observability/records/recordio/whole_chunks.h"

namespace debug::tracesink {
namespace {

constexpr std::int64_t kMiB = 1 << 20;
// New files are written by this user alone and read by the file's group as well: the collector
// runs as another user of the group that the records directory hands its files (trace records
// tell what calls did, so no other local user may read or change them).
constexpr unsigned kFileMode = 0640;
constexpr int kCreateAttempts = 3;

base::Result<TraceConfig> ReadConfig(const std::string& path) {
  auto bytes = cloud::platform::file::ReadRegularFile(path, cloud::platform::file::kMaxDocumentSize);
  if (!bytes) return base::Fail(bytes.error());
  TraceConfig config;
  if (!config.ParsePartialFromString(*bytes)) {
    return base::Fail(base::Errorf("parsing %s: not a serialized TraceConfig", path));
  }
  if (!config.IsInitialized()) {
    return base::Fail(base::Errorf("parsing %s: required fields not set: %s", path, config.InitializationErrorString()));
  }
  return config;
}

// `a` × `b` MiB, held at the int64 range.
std::int64_t MiBProduct(std::int64_t a, std::int64_t b) {
  const __int128 product = static_cast<__int128>(a) * b * kMiB;
  return static_cast<std::int64_t>(std::clamp<__int128>(product, INT64_MIN, INT64_MAX));
}

// The record files of a configuration: the entries of base_dir named log_basename + "." and
// anything, as file names (not paths), sorted.
class Listing {
 public:
  explicit Listing(const TraceConfig& config) {
    // The same text that new files are named after, so both agree on the directory.
    const std::filesystem::path pattern =
        base::os::PathFromUtf8(base::Sprintf("%s/%s", config.base_dir(), config.log_basename()));
    dir_ = base::os::Utf8FromPath(pattern.parent_path());
    stem_ = base::os::Utf8FromPath(pattern.filename());
  }

  // The files now; a directory that cannot be read holds none.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(base::os::PathFromUtf8(dir_), ec), end; !ec && it != end;
         it.increment(ec)) {
      std::string name = base::os::Utf8FromPath(it->path().filename());
      if (name.size() > stem_.size() && name.starts_with(stem_) && name[stem_.size()] == '.') {
        names.push_back(std::move(name));
      }
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string PathOf(std::string_view name) const { return base::Sprintf("%s/%s", dir_, name); }
  // The file name of the file numbered `n`.
  std::string NumberedName(std::int64_t n) const { return base::Sprintf("%s.%d", stem_, n); }

 private:
  std::string dir_;
  std::string stem_;
};

std::optional<std::int64_t> SizeOf(const std::string& path) {
  const auto info = base::os::PathInfo(path);
  if (!info) return std::nullopt;
  return static_cast<std::int64_t>(info->size);
}

base::Error CheckHealth(const TraceConfig& config, const Listing& listing) {
  const std::vector<std::string> names = listing.Names();
  const auto count = static_cast<std::int64_t>(names.size());
  if (count > config.max_active_files()) {
    return base::Errorf("too many active files (%d > %d)", count, config.max_active_files());
  }
  const std::int64_t full = MiBProduct(1, config.max_file_size_mb());
  __int128 sum = 0;
  for (const std::string& name : names) sum += SizeOf(listing.PathOf(name)).value_or(full);
  const auto total = static_cast<std::int64_t>(std::min<__int128>(sum, INT64_MAX));
  base::log::V(1).Infof("Found %d log files; total size %d", count, total);
  const std::int64_t limit = MiBProduct(config.max_active_files(), config.max_file_size_mb());
  if (total >= limit) return base::Errorf("total size of log files too big (%d > %d)", total, limit);
  return {};
}

// `path` opened for appending when it is a regular file within its limit that no other writer
// holds; logs why not. What a crash left of a chunk at its end is cut away first, so that the
// records appended follow whole chunks.
std::unique_ptr<RecordFile> Reuse(const std::string& path, std::int64_t max_size) {
  base::os::OpenOptions options;
  options.access = base::os::OpenOptions::Access::kReadWrite;
  options.no_follow = true;
  options.no_wait = true;  // a FIFO planted under a record file's name must not hold the writer up
  auto file = base::os::File::Open(path, options);
  if (!file) {
    base::log::V(1).Infof("Failed opening %s: %v", path, file.error());
    return nullptr;
  }
  auto info = file->Info();
  if (!info || !info->regular) {
    base::log::V(1).Infof("Failed opening %s: not a regular file", path);
    return nullptr;
  }
  if (base::Error err = file->TryRecordLock()) {
    base::log::V(1).Infof("Failed locking %s: %v", path, err);
    return nullptr;
  }
  // Measured again under the lock: the writer that held it may have appended until it let go,
  // and the file measured before it was opened may have been replaced.
  info = file->Info();
  if (!info) return nullptr;
  const auto size = static_cast<std::int64_t>(info->size);
  if (size > max_size) return nullptr;
  const auto whole = rpc::observability::records::recordio::CutToWholeChunks(*file, size);
  if (!whole) {
    base::log::Warningf("Failed cutting %s back to its last whole chunk: %v", path, whole.error());
    return nullptr;
  }
  if (*whole < size) {
    base::log::Warningf("Cut %s back to its last whole chunk: %d of %d bytes kept", path, *whole, size);
  }
  const auto end = file->SeekToEnd();
  if (!end) {
    base::log::Warningf("Seek failed: %v", end.error());
    return nullptr;
  }
  return std::make_unique<RecordFile>(std::move(*file), path, max_size, static_cast<std::int64_t>(*end));
}

// A new file under a number that no file of the listing has, or why none could be made.
base::Result<std::unique_ptr<RecordFile>> Create(const TraceConfig& config, const Listing& listing,
                                                 std::int64_t max_size) {
  const std::int64_t slots = config.max_active_files();
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    const std::vector<std::string> names = listing.Names();
    const std::set<std::string> taken(names.begin(), names.end());
    const std::int64_t start = base::rand::Int64n(slots);
    std::optional<std::int64_t> number;
    for (std::int64_t k = 0; k < slots && !number; ++k) {
      const std::int64_t n = (start + k) % slots;
      if (!taken.contains(listing.NumberedName(n))) number = n;
    }
    if (!number) return base::Fail(base::Errorf("maximum number of files already in use"));
    const std::string path = base::Sprintf("%s/%s.%d", config.base_dir(), config.log_basename(), *number);
    // Read as well as written: a write that fails is followed by cutting the file back.
    base::os::OpenOptions options;
    options.access = base::os::OpenOptions::Access::kReadWrite;
    options.create_new = true;
    options.mode = kFileMode;
    options.no_follow = true;
    auto file = base::os::File::Open(path, options);
    if (!file) continue;
    if (base::Error err = file->SetMode(kFileMode)) base::log::Warningf("chmod of %v failed: %v", path, err);
    if (base::Error err = file->TryRecordLock()) {
      base::log::V(1).Infof("Failed locking %s: %v", path, err);
      continue;
    }
    return std::make_unique<RecordFile>(std::move(*file), path, max_size, 0);
  }
  return base::Fail(base::Errorf("failed creating new file"));
}

}  // namespace

base::Result<std::unique_ptr<RecordFile>> FindRecordFile(const std::string& config_path) {
  auto config = ReadConfig(config_path);
  if (!config) return base::Fail(config.error());
  base::log::V(1).Infof("Trace configuration: %v", config->ShortDebugString());
  const Listing listing(*config);
  if (base::Error err = CheckHealth(*config, listing)) return base::Fail(base::Errorf("tracingd is unhealthy: %w", err));

  const std::vector<std::string> names = listing.Names();
  const std::int64_t max_size = MiBProduct(1, config->max_file_size_mb());
  for (const std::string& name : names) {
    const std::string path = listing.PathOf(name);
    const auto size = SizeOf(path);
    if (!size || *size > max_size) continue;
    if (auto file = Reuse(path, max_size)) return file;
  }
  if (static_cast<std::int64_t>(names.size()) >= config->max_active_files()) {
    return base::Fail(base::Errorf("maximum number of files already in use"));
  }
  return Create(*config, listing, max_size);
}

bool IsMissingConfig(const base::Error& err) { return cloud::platform::file::IsNotExist(err); }

}  // namespace debug::tracesink
