/*
 * Turns a logging call into a filled record, hands it to the sinks and counts it. LogEntry builds
 * the record and adds a stack where one is wanted; SinkEntry dispatches it through Printf.
 * FatalEntry and ExitEntry take the same path and then end the process. An error from the sinks
 * also ends it, after one last FATAL entry. The counters and the abort function are process-wide
 * atomics, used without a lock.
 */
#include "base/log/log.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <optional>

#include "base/exit.h"
#include "base/format.h"
#include "base/log/abort_signal.h"
#include "base/log/exit_flush.h"
#include "base/log/stderr_sink.h"
#include "base/os/time.h"
#include "base/stackdump/stackdump.h"

namespace base::log {
namespace {

struct Counters {
  std::atomic<std::int64_t> lines{0};
  std::atomic<std::int64_t> bytes{0};
};
Counters counters[3];  // INFO, WARNING, ERROR

std::atomic<AbortFunc> abort_func{&internal::SignalAbort};

// The local zone's offset from UTC at `t`, cached per thread for the current second.
std::chrono::seconds UtcOffset(TimePoint t) {
  thread_local std::time_t cached_second = -1;
  thread_local std::int64_t cached_offset = 0;
  const std::time_t second = std::chrono::system_clock::to_time_t(t);
  // Asks the system only when the second changes. A failed lookup counts as UTC and is kept for
  // that second too.
  if (second != cached_second) {
    const std::optional<os::LocalCivilTime> local = os::LocalTime(second);
    cached_offset = local ? local->utc_offset : 0;
    cached_second = second;
  }
  return std::chrono::seconds(cached_offset);
}

}  // namespace

void internal::FillEntry(Meta& meta, const ContextPtr& ctx, Severity severity, bool verbose) {
  meta.context = ctx;
  meta.time = std::chrono::system_clock::now();
  // Uses the stored time, not a new reading, so time and offset agree across a zone change.
  meta.utc_offset = UtcOffset(meta.time);
  meta.severity = severity;
  meta.verbose = verbose;
  meta.thread = CurrentThreadId();
}

namespace {

// Runs the exit flush (unless one is under way) and pushes buffered output out.
void FlushBeforeAbort() {
  FlushAtExit();
  // Death by signal does not write out buffered C streams, so it is done here.
  std::fflush(nullptr);
}

[[noreturn]] void FlushAndAbort() {
  FlushBeforeAbort();
  const base::Error err = abort_func.load()();
  // Reached only when the abort function came back.
  base::log::Errorf("abortProcess returned unexpectedly: %v", err);
  const std::string stacks = stackdump::CallerText(0) + "\n";
  // Goes straight to descriptor 2, not through the sinks.
  WriteAll(2, stacks);
  base::Exit(2);
}

// A sink failed: one FATAL entry about it, then the fatal sequence from its flush on. Runs once;
// threads that meet an error meanwhile wait for it (and the process ends under them).
void SinkErrorExit(const base::Error& err) {
  static std::once_flag once;
  std::call_once(once, [&] {
    Meta meta;
    internal::FillEntry(meta, nullptr, Severity::kFatal, false);
    const std::source_location here = std::source_location::current();
    meta.file = here.file_name();
    meta.line = here.line();
    const stackdump::ArgStack stack = stackdump::CallerWithArgs(0);
    const auto args = internal::Lazy(err, stack);
    // Calls Printf, not SinkEntry: a second sink failure would otherwise enter SinkErrorExit again
    // inside its own call_once and hang.
    Printf(meta, internal::Format("log: exiting because of error writing previous log to sinks: %v\n\n%v\n", args));
    FlushAndAbort();
  });
}

}  // namespace

void internal::SinkEntry(Meta& meta, const Message& message) {
  // LogEntry starts the depth at 1, so Printf sees 2.
  ++meta.depth;
  const Written w = Printf(meta, message);
  const int sev = static_cast<int>(meta.severity);
  // FATAL is 3 and has no counter.
  if (sev >= 0 && sev < 3) {
    // Relaxed order is enough for plain totals, but a reader may see a line counted before its
    // bytes.
    counters[sev].lines.fetch_add(1, std::memory_order_relaxed);
    counters[sev].bytes.fetch_add(static_cast<std::int64_t>(w.bytes), std::memory_order_relaxed);
  }
  if (w.err) SinkErrorExit(w.err);
}

void internal::LogEntry(const ContextPtr& ctx, const std::source_location& where, Severity severity, bool verbose,
                        bool with_stack, const Message& message, const void* site) {
  Meta meta;
  internal::FillEntry(meta, ctx, severity, verbose);
  const char* file = where.file_name();
  // Without a file name the record keeps Meta's default file and line.
  if (file != nullptr && file[0] != '\0') {
    meta.file = file;
    meta.line = where.line();
  }
  meta.depth = 1;
  // An entry of any severity gets a stack when its file and line match the backtrace setting.
  if (with_stack || AtBacktraceLocation(meta.file, meta.line)) {
    const stackdump::ArgStack stack = stackdump::CallerWithArgsFrom(site);
    // The message only views its arguments, so they are copied to make room for the stack, which
    // the added %v prints.
    std::vector<LazyArg> args(message.args.begin(), message.args.end());
    args.push_back(LazyArg::Of(stack));
    const std::string format = message.FormatText() + "\n\n%v\n";
    SinkEntry(meta, Format(format, args));
    return;
  }
  SinkEntry(meta, message);
}

void internal::FatalEntry(const ContextPtr& ctx, const std::source_location& where, const Message& message,
                          const void* site) {
  LogEntry(ctx, where, Severity::kFatal, false, true, message, site);
  // Comes after the entry has reached the sinks, so the exit flush covers it.
  FlushAndAbort();
}

void internal::ExitEntry(const ContextPtr& ctx, const std::source_location& where, const Message& message,
                         const void* site) {
  LogEntry(ctx, where, Severity::kFatal, false, false, message, site);
  base::Exit(1);
}

EntryStats Stats(Severity severity) {
  const int sev = static_cast<int>(severity);
  // FATAL and values out of range give zeros.
  if (sev < 0 || sev >= 3) return {};
  return {counters[sev].lines.load(), counters[sev].bytes.load()};
}

// Null brings back the default, SignalAbort.
void SetAbortFuncForTest(AbortFunc abort) { abort_func.store(abort != nullptr ? abort : &internal::SignalAbort); }

}  // namespace base::log
