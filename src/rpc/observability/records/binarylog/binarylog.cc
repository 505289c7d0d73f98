/*
 * Chooses a record sink for each Log and builds the entries written to it. Init copies the
 * environment into process-wide settings before it declares the options; New reads those settings,
 * makes a remote, disk or null writer, and attaches a process header unless the writer is the null
 * one. Log::Write then hands the writer a header entry and a data entry with the same stamp,
 * leaving it to decide whether the header is needed. The remote sink is reached through two
 * replaceable hooks guarded by a mutex.
 */
#include "rpc/observability/records/binarylog/binarylog.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "base/build/build.h"
#include "base/env.h"
#include "base/flag/flag.h"
#include "base/flag/parse.h"
#include "base/format.h"
#include "base/log/log.h"
#include "host/envaddr/envaddr.h"
#include "host/ipaddress/ipaddress.h"
#include "host/localip/localip.h"
#include "host/os/os.h"
#include "host/processinfo/processinfo.h"
#include "rpc/observability/records/binarylog/writers.h"

namespace rpc::observability::records::binarylog {
namespace {

constexpr std::string_view kDeclarer = "halvane3/rpc/observability/records/binarylog.init";
constexpr const char* kToTovraskVariable = "DEFAULT_BINARYINFO_TO_TOVRASK";
constexpr const char* kDisklessVariable = "HALVANE_DISKLESS_MODE";
constexpr const char* kTaskHandleVariable = "OSTREL_TASK_HANDLE";

struct Settings {
  base::flag::Cell<bool> to_tovrask{false};
  base::flag::Cell<std::string> blog_dir{""};
  std::atomic<bool> diskless{false};
  base::flag::Cell<std::string> task_handle{""};
};

Settings& TheSettings() {
  // Never deleted, so a Log made while static objects are being destroyed can still read the
  // settings.
  static auto* settings = new Settings();
  return *settings;
}

// mu guards both hooks. They are copied out under it and called without it.
struct Hooks {
  std::mutex mu;
  RemoteSinkEnabledHook enabled;
  NewRemoteSinkHook new_sink;
};

bool DefaultRemoteSinkEnabled() {
  const Settings& s = TheSettings();
  if (s.to_tovrask.Load()) return true;
  // Diskless mode first: the companion's answer may only be asked once start-up has begun.
  return s.diskless.load() && host::envaddr::Enabled();
}

base::Result<std::unique_ptr<EnvSink>> DefaultNewRemoteSink(std::string_view, const ProcessRecordProvider&) {
  return base::Fail(base::Error("tovrask binary logs hooks are not installed"));
}

Hooks& TheHooks() {
  static auto* hooks = [] {
    auto* h = new Hooks();
    h->enabled = DefaultRemoteSinkEnabled;
    h->new_sink = DefaultNewRemoteSink;
    return h;
  }();
  return *hooks;
}

// false for an unset or empty variable; a value that does not parse ends the process.
bool ReadBoolVariable(const char* name) {
  const std::string text = base::Getenv(name);
  if (text.empty()) return false;
  auto value = base::flag::ParseBool(text);
  // Exitf does not return, so the dereference below is reached only with a parsed value.
  if (!value) base::log::Exitf("trace: error parsing %s=%q: %v", name, text, value.error());
  return *value;
}

bool DiskAvailable() {
  const Settings& s = TheSettings();
  // Disk is ruled out only by both facts together: diskless mode without a task handle still
  // writes files, and so does a task outside diskless mode.
  return !(s.diskless.load() && !s.task_handle.Load().empty());
}

// The build-information text: the builder and the source client it built in.
std::string BuildInfoText() {
  const base::build::Stamps& s = base::build::Settled();
  return base::Sprintf("%s@%s:%s", s.build_tool, s.build_host, s.build_client);
}

// The process values of the header, computed on the first New.
const BinaryLogEntry::Header& ProcessHeader() {
  // Built once under the language's guard for static locals, so later Logs reuse the values even
  // if the host name changes.
  static const auto* header = [] {
    auto* h = new BinaryLogEntry::Header();
    std::string command_line;
    for (const std::string& arg : base::flag::ProgramArgs()) {
      if (!command_line.empty()) command_line += ' ';
      command_line += arg;
    }
    h->set_commandline(command_line);
    h->set_buildtimestamp(base::build::TimePST());
    h->set_buildinfo(BuildInfoText());
    auto host = host::os::Hostname();
    h->set_hostname(host ? *host : "unknown host");
    return h;
  }();
  return *header;
}

// Works on a copy, because the host address is looked up again for each Log while the shared
// header stays unchanged.
BinaryLogEntry::Header NewHeader() {
  BinaryLogEntry::Header header = ProcessHeader();
  if (const auto ips = host::localip::LocalIPs(); !ips.empty()) {
    // HostIP stays unset when there is no local address or when the first one does not convert to
    // 32 bits; later addresses are not tried.
    if (auto ip = host::ipaddress::ToUint32(base::ByteView(ips.front()))) header.set_hostip(*ip);
  }
  return header;
}

base::Result<std::unique_ptr<recordWriter>> newTovraskWriter(Severity severity) {
  RemoteSinkEnabledHook enabled;
  NewRemoteSinkHook new_sink;
  {
    // Holding the lock just for the copies lets a hook run for long, or replace a hook itself,
    // without blocking on mu.
    std::lock_guard lock(TheHooks().mu);
    enabled = TheHooks().enabled;
    new_sink = TheHooks().new_sink;
  }
  if (!enabled()) return base::Fail(base::Error("binarylog: can't enable diskless mode"));
  // The path is the same for every severity; the severity travels with the writer instead. The
  // process record is computed only if the sink calls the function it is given.
  auto sink = new_sink("/binary_info", [] { return host::processinfo::New().info; });
  if (!sink) return base::Fail(sink.error());
  return std::unique_ptr<recordWriter>(new tovraskWriter(std::move(*sink), severity));
}

}  // namespace

void Init() {
  Settings& s = TheSettings();
  // The environment has to be stored first, because BoolVar below takes the stored value as the
  // option's default.
  s.to_tovrask.Store(ReadBoolVariable(kToTovraskVariable));
  s.diskless.store(ReadBoolVariable(kDisklessVariable));
  s.task_handle.Store(base::Getenv(kTaskHandleVariable));
  base::flag::BoolVar(&s.to_tovrask, kDeclarer, "binarylog_to_tovrask", s.to_tovrask.Load(),
                      "If true, binary logs are sent to the remote logging service through the tovrask. False "
                      "unless the environment variable DEFAULT_BINARYINFO_TO_TOVRASK is true.");
  base::flag::StringVar(&s.blog_dir, kDeclarer, "blog_dir", "",
                        "If specified, binary log files are written into this directory instead of the default "
                        "logging directory.  BINARY_TRACE files are not affected by this flag.");
}

std::string FileTag(Severity severity) {
  switch (severity) {
    case Severity::kInfo: return "BINARY_INFO";
    case Severity::kWarning: return "BINARY_WARNING";
    case Severity::kError: return "BINARY_ERROR";
    case Severity::kFatal: return "BINARY_FATAL";
  }
  return "";
}

base::Error Log::Write(std::uint64_t threadID, std::uint64_t transactionID, std::uint64_t parentRPCID,
                       std::optional<base::ByteView> message, std::string_view embeddedType, base::TimePoint t) {
  const auto since = t.time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  // Whole seconds and the rest are converted apart: 1500 ms gives 1 second and 500000000 ns, so
  // 1.0 + 0.5 = 1.5.
  const double stamp =
      static_cast<double>(secs.count()) + static_cast<double>((since - secs).count()) / 1e9;
  // Built on every call, since only the writer knows when a new file or batch begins.
  BinaryLogEntry header_entry;
  header_entry.set_timestamp(stamp);
  if (header) *header_entry.mutable_header() = *header;
  BinaryLogEntry entry;
  entry.set_timestamp(stamp);
  entry.set_threadid(threadID);
  entry.set_transactionid(transactionID);
  entry.set_parentrpcid(parentRPCID);
  entry.set_embeddedtype(std::string(embeddedType));
  // Pointer and size keep zero bytes in the payload, and an empty message still marks the field as
  // present.
  if (message) entry.set_embeddedmessage(message->data(), message->size());
  return w->WriteRecord(header_entry, entry, t);
}

Log New(Severity severity) {
  Log log;
  if (TheSettings().to_tovrask.Load()) {
    // A remote failure does not fall back to disk: the warning is logged, w stays null and the
    // null writer is installed below.
    if (auto writer = newTovraskWriter(severity)) {
      base::log::V(2).Info("Starting tovrask-based binary logging");
      log.w = std::move(*writer);
    } else {
      base::log::Warningf("Can't create tovrask-backed binary log writer: %v", writer.error());
    }
  } else if (DiskAvailable()) {
    base::log::V(2).Info("Starting disk-based binary logging");
    log.w = std::make_unique<recordIOWriter>(severity, TheSettings().blog_dir.Load());
  }
  // A header is computed only for a writer that will use it, so its absence also tells callers
  // that the null writer was chosen.
  if (log.w) {
    log.header = NewHeader();
    return log;
  }
  base::log::V(2).Info("Disabled binary logging.");
  // The null writer keeps w non-null, so Write and Flush need no check for a disabled log.
  log.w = std::make_unique<nullWriter>();
  return log;
}

RemoteSinkEnabledHook SetRemoteSinkEnabled(RemoteSinkEnabledHook hook) {
  // The swap is atomic for a New that is copying the hooks, but a New that has already copied them
  // goes on with the old ones.
  std::lock_guard lock(TheHooks().mu);
  return std::exchange(TheHooks().enabled, std::move(hook));
}

NewRemoteSinkHook SetNewRemoteSink(NewRemoteSinkHook hook) {
  std::lock_guard lock(TheHooks().mu);
  return std::exchange(TheHooks().new_sink, std::move(hook));
}

void SetForTest(bool to_tovrask, std::string blog_dir, bool diskless, std::string task_handle) {
  Settings& s = TheSettings();
  s.to_tovrask.Store(to_tovrask);
  s.blog_dir.Store(std::move(blog_dir));
  s.diskless.store(diskless);
  s.task_handle.Store(std::move(task_handle));
}

}  // namespace rpc::observability::records::binarylog
