/*
 * Answers queries about the running cluster task from its environment variables, and writes the
 * task's status file. The name and path queries parse OSTREL_TASK_HANDLE afresh on each call and
 * turn a failed parse into an empty string, while the numeric ones hand the error back. SetStatus
 * writes a temporary file and renames it over STATUS under one lock; Init makes it the hook of
 * base::taskstatus.
 */
#include "host/ostrelletlib/ostrelletlib.h"

#include <re2/re2.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>

#include "base/env.h"
#include "base/flag/parse.h"
#include "base/format.h"
#include "base/os/file.h"
#include "base/os/time.h"
#include "base/strings.h"
#include "base/taskstatus/taskstatus.h"

namespace host::ostrelletlib {
namespace {

// The job group is greedy and the user group admits no dot, so the user and uid are taken from the
// right: "3.myjob.alice.1234.5678" gives job "myjob.alice", user "1234" and uid 5678. The hex
// suffix matches only when the last part cannot itself be the uid, as in ".1234.ab12".
constexpr std::string_view kTaskHandlePattern =
    R"(^(?:logs\.)?(\d+)\.(.+)\.([^.]+)\.(\d+)(\.[\da-f]+)?$)";
constexpr std::size_t kStatusLimit = 2048;

// Compiled once and never destroyed, so it stays usable while the process is exiting.
const RE2& TaskHandleRE() {
  static const auto* re = new RE2(kTaskHandlePattern);
  return *re;
}

std::mutex& StatusMutex() {
  static auto* mu = new std::mutex();
  return *mu;
}

// The platform's plain logger: one line on standard error after the local date and time.
void StdLog(const std::string& line) {
  const std::optional<base::os::LocalCivilTime> zoned = base::os::LocalTime(std::time(nullptr));
  // If the time cannot be converted, a zeroed date is printed so that the message itself is not
  // lost.
  const std::tm local = zoned ? zoned->tm : std::tm{};
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::fprintf(stderr, "%s%s\n", stamp, line.c_str());
}

base::Error PathError(const char* op, const std::string& path, int errno_value) {
  return base::MakePathError(op, path, base::MakeSystemError(errno_value));
}

// Writes `content` into the new file `path`, never through a link planted there; logs and gives
// false on failure.
bool WriteNewFile(const std::string& path, std::string_view content) {
  base::os::OpenOptions options;
  options.access = base::os::OpenOptions::Access::kWrite;
  // The name has to be free, which is why SetStatus removes an old STATUS.new first.
  options.create_new = true;
  options.no_follow = true;
  options.mode = 0644;
  const base::Result<base::os::File> file = base::os::File::Open(path, options);
  if (!file) {
    StdLog(base::Sprintf("ostrelletlib.SetStatus: failed opening %v: %v", path,
                         base::MakePathError("open", path, file.error())));
    return false;
  }
  const char* p = content.data();
  std::size_t left = content.size();
  // A write may take only part of the bytes, so the loop goes on from where it stopped. Empty
  // content skips the loop and leaves an empty file.
  while (left > 0) {
    ssize_t n = ::write(file->fd(), p, left);
    if (n < 0 && errno == EINTR) continue;
    // A return of zero sets no errno, so EIO is reported in its place.
    if (n <= 0) {
      StdLog(base::Sprintf("ostrelletlib.SetStatus: failed writing to %v: %v", path,
                           PathError("write", path, n < 0 ? errno : EIO)));
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

base::Result<std::int64_t> PriorityFromEnv(const char* name) {
  std::string text = base::Getenv(name);
  if (text.empty()) return base::Fail(base::Error("string was empty"));
  // The value must fit 32 signed bits although the result type has 64: "-200" parses, "3000000000"
  // is out of range.
  return base::flag::ParseDecimal(text, 32);
}

}  // namespace

void Init() { base::taskstatus::SetHook(SetStatus); }

base::Result<TaskHandle> ParseTaskHandle(std::string_view handle) {
  std::string index, job, user, uid;
  if (!RE2::FullMatch(handle, TaskHandleRE(), &index, &job, &user, &uid)) {
    return base::Fail(base::Errorf("ostrelletlib: %q does not match /%v/", handle,
                                   kTaskHandlePattern));
  }
  TaskHandle out;
  // The pattern has checked only the shape. A run of thirty digits matches it and is refused here
  // as out of range; the same holds for the uid below.
  auto parsed_index = base::flag::ParseDecimal(index);
  if (!parsed_index) {
    return base::Fail(base::Errorf("ostrelletlib: bad task ID %q: %v", index,
                                   parsed_index.error()));
  }
  auto parsed_uid = base::flag::ParseDecimal(uid);
  if (!parsed_uid) {
    return base::Fail(base::Errorf("ostrelletlib: bad UID %q: %v", uid, parsed_uid.error()));
  }
  out.index = *parsed_index;
  out.job = std::move(job);
  out.user = std::move(user);
  out.uid = *parsed_uid;
  return out;
}

// Looks only for a non-empty value. With a malformed handle this is true while OstrelJob and
// OstrelUser return empty strings.
bool InClusterTask() { return !base::Getenv("OSTREL_TASK_HANDLE").empty(); }

std::string OstrelJob() {
  auto h = ParseTaskHandle(base::Getenv("OSTREL_TASK_HANDLE"));
  return h ? h->job : "";
}

std::string OstrelUser() {
  auto h = ParseTaskHandle(base::Getenv("OSTREL_TASK_HANDLE"));
  return h ? h->user : "";
}

std::string JobOKAD() {
  auto h = ParseTaskHandle(base::Getenv("OSTREL_TASK_HANDLE"));
  if (!h) return "";
  // Lower-casing covers the whole path, cells included, while OstrelJob and OstrelUser keep the
  // handle's case.
  return base::AsciiLower(base::Sprintf("/okad/%s/ostrel/%s/okad/%s/%s", base::Getenv("LOCKSERVICE_LOCALITY"),
                             base::Getenv("OSTREL_CELL"), h->user, h->job));
}

std::string TaskOKAD() {
  auto h = ParseTaskHandle(base::Getenv("OSTREL_TASK_HANDLE"));
  if (!h) return "";
  return base::AsciiLower(base::Sprintf("/okad/%s/ostrel/%s/okad/%s/%s/%d", base::Getenv("LOCKSERVICE_LOCALITY"),
                             base::Getenv("OSTREL_CELL"), h->user, h->job, h->index));
}

base::Result<std::int64_t> JobUID() { return base::flag::ParseDecimal(base::Getenv("OSTREL_JOB_UID")); }

base::Result<std::int64_t> JobPriorityWhenScheduled() {
  return PriorityFromEnv("OSTREL_JOB_PRIORITY_WHEN_SCHEDULED");
}

base::Result<std::int64_t> AllocPriorityWhenScheduled() {
  return PriorityFromEnv("OSTREL_ALLOC_PRIORITY_WHEN_SCHEDULED");
}

// Names are first gathered by port, so that each port keeps one name, and the map is then turned
// round. In "web:8080,w:8080" the shorter "w" does not replace "web". A name listed with two ports
// ends with the higher one, since the second loop runs in port order.
std::map<std::string, std::int64_t> TaskHostPorts() {
  std::map<std::int64_t, std::string> by_port;
  std::string list = base::Getenv("OSTREL_TASK_HOSTPORTS");
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = list.find(',', start);
    // After the last comma `comma` is npos, and the oversized count takes the rest of the list.
    std::string_view item = std::string_view(list).substr(start, comma - start);
    if (auto colon = item.find(':'); colon != std::string_view::npos) {
      std::string_view name = item.substr(0, colon);
      // A port that does not parse counts as 0, so "debug:x" gives debug 0, and several such names
      // compete for that one entry. Items without a colon are skipped.
      std::int64_t port = base::flag::ParseDecimal(item.substr(colon + 1)).value_or(0);
      auto it = by_port.find(port);
      if (it == by_port.end() || name.size() >= it->second.size()) {
        by_port[port] = std::string(name);
      }
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  std::map<std::string, std::int64_t> out;
  for (const auto& [port, name] : by_port) out[name] = port;
  return out;
}

void SetStatus(std::string_view status) {
  if (status.size() > kStatusLimit) {
    StdLog(base::Sprintf("WARNING: status length (%v) exceeds Ostrel slave limit %v; will be "
                         "truncated",
                         status.size(), kStatusLimit));
  }
  // Each call uses the same STATUS.new, so the lock must cover everything from the removal to the
  // rename; otherwise one thread could remove or rename another's half-written file.
  std::lock_guard<std::mutex> l(StatusMutex());
  std::string dir = base::Getenv("HALVANE_STATUS_DIR");
  if (dir.empty()) return;
  std::string tmp = dir + "/STATUS.new";
  std::string final_path = dir + "/STATUS";
  // A fresh file, never one that a link in a shared directory points at.
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) {
    StdLog(base::Sprintf("ostrelletlib.SetStatus: failed opening %v: %v", tmp,
                         PathError("remove", tmp, errno)));
    return;
  }
  // On failure the previous STATUS stays as it was, since only the rename below touches it.
  if (!WriteNewFile(tmp, status)) return;
  if (base::Error err = base::os::ReplaceFile(tmp, final_path)) {
    StdLog(base::Sprintf("ostrelletlib.SetStatus: failed renaming %v to %v: %v", tmp, final_path, err));
  }
}

}  // namespace host::ostrelletlib
