/*
 * Decides at start-up how trace records leave the process, then routes each record there. Init
 * declares the options and registers StartUp, which frames the process information and starts one
 * writer task on the process's sink, for the companion service or for record files. WriteRecord
 * runs on the producer's thread and hands the record to an alternative sink or to that process
 * sink. What components install is kept in one shared structure, where a mutex guards the filter
 * and the constructor and atomics hold the rest.
 */
#include "debug/tracesink/tracesink.h"

#include <atomic>
#include <mutex>

#include "base/env.h"
#include "base/flag/flag.h"
#include "base/flag/parse.h"
#include "base/format.h"
#include "base/log/log.h"
#include "base/os/fixed_places.h"
#include "base/registry/registry.h"
#include "debug/tracesink/companion_writer.h"
#include "debug/tracesink/file_writer.h"
#include "debug/tracesink/framing.h"
#include "debug/tracesink/startup.h"
#include "debug/varz/registry.h"
#include "host/envaddr/envaddr.h"
#include "host/globalpid/globalpid.h"
#include "host/ostrelletlib/ostrelletlib.h"
#include "host/processinfo/processinfo.h"

namespace debug::tracesink {
namespace {

constexpr std::string_view kDeclarer = "halvane3/debug/tracesink.init";
constexpr std::string_view kDefaultConfigFile = "/export/hda3/trace_data/trace_config.proto";
constexpr const char* kDisklessVariable = "HALVANE_DISKLESS_MODE";
// The exported count of the trace records dropped, whatever the cause.
constexpr std::string_view kDroppedVariable = "trace-records-dropped";

// What components install, replaced whole.
struct Hooks {
  std::mutex mu;  // guards filter and constructor
  RecordFilter filter;
  TransportConstructor constructor;
  // A producer that has loaded the pointer shares ownership, so the sink stays alive through its
  // call even when another thread replaces it.
  std::atomic<std::shared_ptr<AlternativeSink>> alternative;
  // Null until Init stores the option's cell; readers then fall back to the default.
  std::atomic<const base::flag::Cell<std::string>*> config_file{nullptr};
  std::atomic<const base::flag::Cell<bool>*> tovrask_logging{nullptr};
};

Hooks& TheHooks() {
  // Never deleted, so threads still running while the process exits can use the hooks.
  static Hooks* const hooks = new Hooks;
  return *hooks;
}

base::Result<std::unique_ptr<Transport>> NoTransport(std::string_view, const host::processinfo::ProcessInfo&) {
  return base::Fail(base::Errorf("tovrask tracing hooks are not installed"));
}

TransportConstructor CurrentConstructor() {
  Hooks& hooks = TheHooks();
  std::lock_guard lock(hooks.mu);
  // Returns a copy, so the caller runs the constructor without holding the lock.
  return hooks.constructor ? hooks.constructor : TransportConstructor(NoTransport);
}

// The installed configuration is read from the host's fixed place; on a host without one the
// path is empty, which names no file: the configuration is missing.
std::string ConfigFile() {
  const auto* cell = TheHooks().config_file.load();
  std::string path = cell != nullptr ? cell->Load() : std::string(kDefaultConfigFile);
  // Compares the text, so an option set explicitly to the default path is also looked up as a
  // fixed place; any other path is used as given.
  if (path != kDefaultConfigFile) return path;
  return base::os::FixedPlace(kDefaultConfigFile).value_or("");
}

bool TovraskLogging() {
  const auto* cell = TheHooks().tovrask_logging.load();
  // Before Init has run this gives true, the same as the option's default.
  return cell == nullptr || cell->Load();
}

// The tracing daemon is of no use to a cluster task without a disk of its own.
bool TracingdUsable() {
  const std::string diskless = base::Getenv(kDisklessVariable);
  if (diskless.empty()) return true;
  const auto parsed = base::flag::ParseBool(diskless);
  // The line below reads *parsed, so this call must not return.
  if (!parsed) base::log::Exitf("trace: error parsing %s=%q: %v", kDisklessVariable, diskless, parsed.error());
  // Both conditions are needed to refuse: a true value outside a cluster task still leaves the
  // daemon usable, as does a false value inside one.
  return !(*parsed && host::ostrelletlib::InClusterTask());
}

void RegisterFlushHandler() {
  halvane::registry::OnFlush([] { ProcessSink().Flush(); });
}

}  // namespace

Sink& ProcessSink() {
  static Sink* const sink = new Sink({
      .clock = base::RealClock(),
      .queue_capacity = 100,
      .on_first_record = RegisterFlushHandler,
  });
  return *sink;
}

void StartUp() {
  static std::once_flag published;
  // Comes before the framing, so the dropped count is exported even when the function returns
  // early with tracing disabled.
  std::call_once(published, [] { debug::varz::Publish(kDroppedVariable, ProcessSink().DroppedTotal()); });
  host::processinfo::Record process = host::processinfo::New();
  for (const std::string& warning : process.warnings) base::log::Warning(warning);
  // Must come before the companion branch, which moves process.info away.
  auto framed = FrameProcessInfo(process.info, base::RealClock()->Now(), host::globalpid::Get());
  if (!framed) {
    base::log::Errorf("Failed to marshal ProcessInfo to MessageSet; disabling tracing: %v", framed.error());
    return;
  }
  Sink& sink = ProcessSink();
  if (TovraskLogging() && host::envaddr::Enabled()) {
    base::log::V(1).Info("Starting tovrask skiro tracing");
    // The constructor is taken by value here, so a later SetTransportConstructor does not change
    // this writer's.
    auto writer = std::make_shared<CompanionWriter>(sink, std::move(*framed), std::move(process.info),
                                                    CurrentConstructor());
    // The closure shares ownership of the writer and keeps it alive after StartUp returns.
    sink.StartWriter([writer](std::stop_token stop) { writer->Run(stop); });
  } else if (TracingdUsable()) {
    base::log::V(1).Info("Starting tracingd skiro tracing");
    // Passes the function and not its result, so the path is worked out when the writer calls it.
    auto writer = std::make_shared<FileWriter>(sink, std::move(*framed), ConfigFile);
    sink.StartWriter([writer](std::stop_token stop) { writer->Run(stop); });
  } else {
    base::log::Warning("No tracingd or tovrask; disabling tracing");
  }
}

void Init() {
  static std::once_flag once;
  std::call_once(once, [] {
    Hooks& hooks = TheHooks();
    // Both cells are stored before StartUp is registered, so the hook finds them set.
    hooks.config_file.store(base::flag::String(kDeclarer, "trace_log_config_file", kDefaultConfigFile,
                                               "the file holding a serialized TraceConfig"));
    hooks.tovrask_logging.store(
        base::flag::Bool(kDeclarer, "enable_tovrask_trace_logging", true,
                         "send trace records to the host companion service for transport to a remote logging service"));
    halvane::registry::RegisterInit(StartUp);
  });
}

void WriteRecord(TraceRecord record) {
  Hooks& hooks = TheHooks();
  if (const std::shared_ptr<AlternativeSink> alternative = hooks.alternative.load()) {
    // The filter is copied under the lock and run outside it, so a filter may itself install
    // another without deadlock. Records bound for the process sink are not filtered.
    RecordFilter filter;
    {
      std::lock_guard lock(hooks.mu);
      filter = hooks.filter;
    }
    if (filter && filter(record)) return;
    alternative->WriteRecord(record);
    return;
  }
  ProcessSink().Write(std::move(record));
}

bool Active() { return ProcessSink().Active(); }

// The returned function restores the filter found at installation, so nested installations must be
// undone in reverse order. After installing A and then B, undoing A first and B second leaves A in
// place.
std::function<void()> InstallRecordSinkFilter(RecordFilter filter) {
  Hooks& hooks = TheHooks();
  std::lock_guard lock(hooks.mu);
  RecordFilter previous = std::exchange(hooks.filter, std::move(filter));
  return [previous = std::move(previous)] {
    Hooks& hooks = TheHooks();
    std::lock_guard lock(hooks.mu);
    hooks.filter = previous;
  };
}

std::shared_ptr<AlternativeSink> SetAlternativeSink(std::shared_ptr<AlternativeSink> sink) {
  // A producer that loaded the old sink just before the exchange may still be calling it after
  // this returns.
  return TheHooks().alternative.exchange(std::move(sink));
}

void SetTransportConstructor(TransportConstructor constructor) {
  Hooks& hooks = TheHooks();
  std::lock_guard lock(hooks.mu);
  hooks.constructor = std::move(constructor);
}

}  // namespace debug::tracesink
