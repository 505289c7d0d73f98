/*
 * Creates log files under names no other file holds and feeds one severity's stream into them
 * through a memory buffer. Create hands a directory list to CreateIn, which tries each directory
 * in turn; a try builds the name, opens it exclusively and then repoints the links. SyncBuffer
 * sits on top: Write asks Rotate for a new file at the size limit, and Rotate calls Create, ends
 * the old file with a trailer and starts the new one with a header. The name parts and the
 * directory list are worked out on first use and then stay fixed for the life of the process.
 */
#include "base/log/log_file.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "base/build/build.h"
#include "base/env.h"
#include "base/format.h"
#include "base/log/fallback_dirs.h"
#include "base/log/settings.h"
#include "base/log/startup.h"
#include "base/log/stderr_sink.h"
#include "base/os/path.h"
#include "base/os/socket.h"
#include "base/os/time.h"
#include "base/os/user.h"
#include "base/registry/registry.h"

namespace base::log {
namespace {

constexpr std::size_t kBufferBytes = 256 * 1024;

// A failed conversion gives an all-zero tm instead of an error, so a log file can still be made;
// its name would then carry the date 19000100.
std::tm LocalTime(TimePoint t) {
  const std::optional<os::LocalCivilTime> local = os::LocalTime(std::chrono::system_clock::to_time_t(t));
  return local ? local->tm : std::tm{};
}

// How many sequence suffixes one Create tries before it reports the clash.
constexpr int kMaxSequenceTries = 1000;

// The name that last needed a sequence suffix and the suffix it got, so that a writer that
// replaces its file several times within one second finds the next free suffix at once.
struct LastSequence {
  std::mutex mu;
  std::string name;  // guarded by mu
  int sequence = 0;  // guarded by mu
};

// Allocated once and never deleted, so it stays usable while static objects are being destroyed at
// exit.
LastSequence& TheLastSequence() {
  static auto* last = new LastSequence();
  return *last;
}

bool IsExist(const Error& err) {
  const auto* sys = As<SystemError>(err);
  return sys != nullptr && sys->errno_value == EEXIST;
}

// Opens `dir`/`name` exclusively, or with `options.sequence_on_clash` the first free sequenced
// form of it; gives the file and the name used.
Result<std::pair<os::File, std::string>> OpenExclusive(const std::string& dir, const std::string& name,
                                                       const CreateOptions& options) {
  os::OpenOptions open;
  open.access = os::OpenOptions::Access::kReadWrite;
  open.create_new = true;
  open.mode = options.mode;
  std::string path = dir + "/" + name;
  auto file = os::File::Open(path, open);
  if (file) return std::pair{std::move(*file), name};
  Error error = file.error();
  // Only a name clash is worth another name. Any other error, such as a missing directory, would
  // hit every suffix alike, so it is returned at once.
  if (!IsExist(error) || !options.sequence_on_clash) return Fail(MakePathError("open", path, error));
  LastSequence& last = TheLastSequence();
  std::lock_guard lock(last.mu);
  // The search goes on from the last suffix given to this same name: after "x.3" the next try is
  // "x.4". Another name starts again at ".1".
  int sequence = last.name == name ? last.sequence : 0;
  for (int tries = 0; tries < kMaxSequenceTries && IsExist(error); ++tries) {
    const std::string sequenced = name + "." + std::to_string(++sequence);
    path = dir + "/" + sequenced;
    file = os::File::Open(path, open);
    if (file) {
      last.name = name;
      last.sequence = sequence;
      return std::pair{std::move(*file), sequenced};
    }
    error = file.error();
  }
  return Fail(MakePathError("open", path, error));
}

// Replaces `link` with a symbolic link to `target`; failures are ignored (on Windows making a
// link usually needs rights a user lacks, and the file is written all the same).
void ReplaceLink(const std::string& target, const std::string& link) {
  std::error_code ec;
  // create_symlink fails when the link already exists, so the old one has to go first.
  std::filesystem::remove(link, ec);
  std::filesystem::create_symlink(target, link, ec);
}

Result<std::unique_ptr<LogFile>> CreateInDir(const std::string& dir, std::string_view tag, TimePoint t,
                                             const CreateOptions& options) {
  const FileNames& n = TheFileNames();
  auto opened = OpenExclusive(dir, LogName(n, tag, t), options);
  if (!opened) return Fail(opened.error());
  auto& [file, name] = *opened;
  const std::string path = dir + "/" + name;
  const std::string link = n.program + "." + std::string(tag);
  // The link sits beside the file and holds only its bare name, so it still works when the
  // directory is moved. The extra link lives elsewhere and needs the full path.
  ReplaceLink(name, dir + "/" + link);
  if (const std::string extra = TheSettings().log_link.Load(); !extra.empty()) ReplaceLink(path, extra + "/" + link);
  return std::make_unique<LogFile>(std::move(file), path);
}

}  // namespace

// Compares bytes with ASCII ranges, whatever the locale: "build-01" becomes "build_01", and a
// two-byte UTF-8 letter becomes two underscores. Dots go too, which keeps them as separators
// between the parts of a file name.
std::string SanitizeName(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!keep) c = '_';
  }
  return out;
}

const FileNames& TheFileNames() {
  static const FileNames* names = [] {
    auto* n = new FileNames();
    n->pid = static_cast<int>(::getpid());
    n->program = ProgramName();
    if (const Result<std::string> h = os::HostName(); h && !h->empty()) {
      // Keeps the host's first label: "db-7.corp" gives "db_7". Without a dot, find returns npos
      // and substr takes the whole name.
      n->host = SanitizeName(h->substr(0, h->find('.')));
    } else {
      n->host = "unknownhost";
    }
    const Result<std::string> user = os::UserName();
    n->user = user && !user->empty() ? SanitizeName(*user) : "unknownuser";
    return n;
  }();
  return *names;
}

std::string LogName(const FileNames& n, std::string_view tag, TimePoint t) {
  const std::tm tm = LocalTime(t);
  return Sprintf("%s.%s.%s.log.%s.%04d%02d%02d-%02d%02d%02d.%d", n.program, n.host, n.user, tag, tm.tm_year + 1900,
                 tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, n.pid);
}

const std::vector<std::string>& LogDirs() {
  static const std::vector<std::string>* dirs = [] {
    auto* list = new std::vector<std::string>();
    auto add = [&](const std::string& d) {
      if (d.empty()) return;
      std::error_code ec;
      // Resolved against the working directory of the first call, so a later change of directory
      // does not move the logs.
      auto abs = std::filesystem::absolute(os::PathFromUtf8(d), ec);
      if (!ec) list->push_back(os::Utf8FromPath(abs));
    };
    add(TheSettings().log_dir.Load());
    for (const char* var : {"TEST_TMPDIR", "TMPDIR", "TMP"}) add(Getenv(var));
    for (const std::string& dir : internal::FallbackLogDirs()) add(dir);
    return list;
  }();
  return *dirs;
}

Result<std::unique_ptr<LogFile>> CreateIn(std::string_view tag, TimePoint t, std::span<const std::string> dirs,
                                          const CreateOptions& options) {
  if (!halvane::registry::Initialized()) return Fail(base::Error("log: Create called before halvane.Init"));
  if (dirs.empty()) return Fail(base::Error("log: no log dirs"));
  base::Error last;
  for (const std::string& dir : dirs) {
    auto f = CreateInDir(dir, tag, t, options);
    if (f) return f;
    // Each failure overwrites the one before, so when no directory works the caller sees the error
    // of the last one tried.
    last = f.error();
  }
  return Fail(base::Errorf("log: cannot create log: %v", last));
}

Result<std::unique_ptr<LogFile>> Create(std::string_view tag, TimePoint t, std::string_view dir,
                                        const CreateOptions& options) {
  // A directory given by the caller is the only one tried; there is no falling back to LogDirs.
  if (dir.empty()) return CreateIn(tag, t, LogDirs(), options);
  const std::string one[] = {std::string(dir)};
  return CreateIn(tag, t, one, options);
}

// Opens no file. Until Rotate has succeeded, Write reports "log: no log file", unless a line
// reaches max_bytes by itself and so triggers the rotation.
SyncBuffer::SyncBuffer(Severity sev, std::shared_ptr<const Clock> clock, std::uint64_t max_bytes, std::string dir)
    : sev_(sev), clock_(std::move(clock)), max_bytes_(max_bytes), dir_(std::move(dir)) {
  buffer_.reserve(kBufferBytes);
}

SyncBuffer::~SyncBuffer() { (void)Flush(); }

base::Error SyncBuffer::Rotate(TimePoint t) {
  // The new file is made before the old one is closed, because the trailer names it.
  auto created = Create(SeverityName(sev_), t, dir_);
  // Set even when creation failed, so failed attempts count towards the limit of one rotation per
  // second too.
  made_at_ = t;
  std::string previous = "<none>";
  if (file_) {
    previous = file_->path();
    (void)Flush();
    // Goes straight to the descriptor, so the flush must come first to keep the trailer behind the
    // buffered lines.
    if (created) WriteAll(file_->fd(), "Next log: " + (*created)->path() + "\nCONTINUED IN NEXT FILE\n");
    file_.reset();
  }
  nbytes_ = 0;
  if (!created) return created.error();
  file_ = std::move(*created);
  names_.push_back(file_->path());
  const std::tm tm = LocalTime(t);
  const build::Stamps& stamps = build::Settled();
  const std::string header =
      Sprintf("Log file created at: %04d/%02d/%02d %02d:%02d:%02d\n", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
              tm.tm_hour, tm.tm_min, tm.tm_sec) +
      Sprintf("Running on machine: %s\n", TheFileNames().host) +
      Sprintf("Binary: Built on %s (%d)\n", build::TimePST(stamps),
              std::chrono::duration_cast<std::chrono::seconds>(build::Time(stamps).time_since_epoch()).count()) +
      Sprintf("Binary: Built at %s\n", stamps.built_at) +
      Sprintf("Binary: Built with %s\n", build::BuiltWith()) +
      Sprintf("Previous log: %s\n", previous) +
      "Log line format: [IWEF]mmdd hh:mm:ss.uuuuuu threadid file:line] msg\n";
  // Bypasses the buffer, which puts it ahead of every line; its bytes count towards max_bytes.
  Written w = WriteAll(file_->fd(), header);
  nbytes_ += w.bytes;
  return w.err;
}

base::Error SyncBuffer::Write(std::string_view bytes) {
  // With a limit of 1000 and 900 bytes counted, a 99-byte line still fits and a 100-byte line
  // rotates first.
  if (nbytes_ + bytes.size() >= max_bytes_) {
    const TimePoint now = clock_->Now();
    const auto second = [](TimePoint t) { return std::chrono::floor<std::chrono::seconds>(t); };
    // File names change once a second. A file made at 10.9 s may be replaced at 11.1 s, but one
    // made at 10.1 s keeps growing past the limit at 10.9 s.
    if (now - made_at_ > std::chrono::seconds(1) || second(now) != second(made_at_)) {
      if (base::Error err = Rotate(now)) return err;
    }
  }
  if (!file_) return base::Error("log: no log file");
  if (buffer_.size() + bytes.size() > kBufferBytes) {
    if (base::Error err = Flush()) return err;
  }
  // The check above has emptied the buffer by now, so writing directly cannot overtake earlier
  // lines.
  if (bytes.size() >= kBufferBytes) {
    Written w = WriteAll(file_->fd(), bytes);
    nbytes_ += w.bytes;
    return w.err;
  }
  buffer_ += bytes;
  // Counted when buffered, not when written, so the limit covers bytes still in memory.
  nbytes_ += bytes.size();
  return base::Error();
}

base::Error SyncBuffer::Flush() {
  if (!file_ || buffer_.empty()) return base::Error();
  Written w = WriteAll(file_->fd(), buffer_);
  // Cleared whatever the write returned, so a failed flush is reported once and its bytes are not
  // sent again.
  buffer_.clear();
  return w.err;
}

// Commits only what has reached the file; call Flush first to include buffered lines.
base::Error SyncBuffer::Sync() {
  if (!file_) return base::Error();
  return file_->Sync();
}

}  // namespace base::log
