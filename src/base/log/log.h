// The leveled logger: INFO, WARNING, ERROR and FATAL entries and verbosity-gated INFO entries.
//
// Each call makes one entry (the caller's file and line, the time, the thread and the message)
// and hands it to the registered sinks (sink.h). Print forms (Info) print their arguments one
// after another, with a space only between two neighbours that are both not texts; format forms
// (Infof) apply a printf-style format (base/format.h). The ...Depth forms log for their caller:
// they take the location their caller handed them. Fatal forms add the caller's stack, flush and
// end the process with SIGABRT; Exit forms end it with status 1 through base::Exit, without a
// stack. Arguments are only stringified when some sink wants the entry.
//
// Safe to call from any thread at any time.
#pragma once

#include <array>
#include <source_location>
#include <string_view>

#include "base/context.h"
#include "base/log/args.h"
#include "base/log/dispatch.h"
#include "base/log/severity.h"
#include "base/log/verbosity.h"

namespace base::log {

namespace internal {

// The core every form reduces to: makes the entry and dispatches it. `site` is the return
// address of the public logging function (__builtin_return_address(0) in it), where a stack
// that the entry carries starts: at the code that called the logger, whatever frames the
// logger itself has in between.
void LogEntry(const ContextPtr& ctx, const std::source_location& where, Severity severity, bool verbose,
              bool with_stack, const Message& message, const void* site);
// Fills the time, context, severity and thread of a new record.
void FillEntry(Meta& meta, const ContextPtr& ctx, Severity severity, bool verbose);
// Hands a filled record to the sinks, counts it and applies the sink-error rule.
void SinkEntry(Meta& meta, const Message& message);
// A FATAL entry with the stack, then flush and abort.
[[noreturn]] void FatalEntry(const ContextPtr& ctx, const std::source_location& where, const Message& message,
                             const void* site);
// A FATAL entry without a stack, then exit with status 1.
[[noreturn]] void ExitEntry(const ContextPtr& ctx, const std::source_location& where, const Message& message,
                            const void* site);

template <class... A>
std::array<LazyArg, sizeof...(A)> Lazy(const A&... args) {
  return {LazyArg::Of(args)...};
}
template <class... A>
std::array<LazyArg, 1 + sizeof...(A)> Lazy(const ArgAt& first, const A&... rest) {
  return {first.arg, LazyArg::Of(rest)...};
}
inline Message Print(std::span<const LazyArg> args) { return Message{{}, true, args}; }
inline Message Format(std::string_view format, std::span<const LazyArg> args) { return Message{format, false, args}; }

}  // namespace internal

template <class... A>
[[gnu::noinline]] void Info(ArgAt first, const A&... rest) {
  const auto args = internal::Lazy(first, rest...);
  internal::LogEntry(nullptr, first.where, Severity::kInfo, false, false, internal::Print(args), __builtin_return_address(0));
}
template <class... A>
[[gnu::noinline]] void Warning(ArgAt first, const A&... rest) {
  const auto args = internal::Lazy(first, rest...);
  internal::LogEntry(nullptr, first.where, Severity::kWarning, false, false, internal::Print(args), __builtin_return_address(0));
}
template <class... A>
[[gnu::noinline]] void Error(ArgAt first, const A&... rest) {
  const auto args = internal::Lazy(first, rest...);
  internal::LogEntry(nullptr, first.where, Severity::kError, false, false, internal::Print(args), __builtin_return_address(0));
}

template <class... A>
[[gnu::noinline]] void Infof(FormatAt format, const A&... args) {
  const auto lazy = internal::Lazy(args...);
  internal::LogEntry(nullptr, format.where, Severity::kInfo, false, false, internal::Format(format.text, lazy), __builtin_return_address(0));
}
template <class... A>
[[gnu::noinline]] void Warningf(FormatAt format, const A&... args) {
  const auto lazy = internal::Lazy(args...);
  internal::LogEntry(nullptr, format.where, Severity::kWarning, false, false, internal::Format(format.text, lazy), __builtin_return_address(0));
}
template <class... A>
[[gnu::noinline]] void Errorf(FormatAt format, const A&... args) {
  const auto lazy = internal::Lazy(args...);
  internal::LogEntry(nullptr, format.where, Severity::kError, false, false, internal::Format(format.text, lazy), __builtin_return_address(0));
}

// For functions that log on behalf of their caller: `where` is the location the caller handed.
template <class... A>
[[gnu::noinline]] void InfoDepth(const std::source_location& where, const A&... args) {
  const auto lazy = internal::Lazy(args...);
  internal::LogEntry(nullptr, where, Severity::kInfo, false, false, internal::Print(lazy), __builtin_return_address(0));
}
template <class... A>
[[gnu::noinline]] void WarningDepth(const std::source_location& where, const A&... args) {
  const auto lazy = internal::Lazy(args...);
  internal::LogEntry(nullptr, where, Severity::kWarning, false, false, internal::Print(lazy), __builtin_return_address(0));
}
template <class... A>
[[gnu::noinline]] void ErrorDepth(const std::source_location& where, const A&... args) {
  const auto lazy = internal::Lazy(args...);
  internal::LogEntry(nullptr, where, Severity::kError, false, false, internal::Print(lazy), __builtin_return_address(0));
}
template <class... A>
[[gnu::noinline]] void InfoDepthf(const std::source_location& where, std::string_view format, const A&... args) {
  const auto lazy = internal::Lazy(args...);
  internal::LogEntry(nullptr, where, Severity::kInfo, false, false, internal::Format(format, lazy), __builtin_return_address(0));
}
template <class... A>
[[gnu::noinline]] void ErrorDepthf(const std::source_location& where, std::string_view format, const A&... args) {
  const auto lazy = internal::Lazy(args...);
  internal::LogEntry(nullptr, where, Severity::kError, false, false, internal::Format(format, lazy), __builtin_return_address(0));
}

// Context forms: the entry's Meta carries `ctx`.
template <class... A>
[[gnu::noinline]] void ErrorContext(const ContextPtr& ctx, ArgAt first, const A&... rest) {
  const auto args = internal::Lazy(first, rest...);
  internal::LogEntry(ctx, first.where, Severity::kError, false, false, internal::Print(args), __builtin_return_address(0));
}
template <class... A>
[[gnu::noinline]] void InfoContextf(const ContextPtr& ctx, FormatAt format, const A&... args) {
  const auto lazy = internal::Lazy(args...);
  internal::LogEntry(ctx, format.where, Severity::kInfo, false, false, internal::Format(format.text, lazy), __builtin_return_address(0));
}
template <class... A>
[[gnu::noinline]] void WarningContextf(const ContextPtr& ctx, FormatAt format, const A&... args) {
  const auto lazy = internal::Lazy(args...);
  internal::LogEntry(ctx, format.where, Severity::kWarning, false, false, internal::Format(format.text, lazy), __builtin_return_address(0));
}
template <class... A>
[[gnu::noinline]] void ErrorContextf(const ContextPtr& ctx, FormatAt format, const A&... args) {
  const auto lazy = internal::Lazy(args...);
  internal::LogEntry(ctx, format.where, Severity::kError, false, false, internal::Format(format.text, lazy), __builtin_return_address(0));
}
template <class... A>
[[gnu::noinline]] void ErrorContextDepth(const ContextPtr& ctx, const std::source_location& where, const A&... args) {
  const auto lazy = internal::Lazy(args...);
  internal::LogEntry(ctx, where, Severity::kError, false, false, internal::Print(lazy), __builtin_return_address(0));
}

// FATAL with the caller's stack; flushes and ends the process with SIGABRT.
template <class... A>
[[noreturn, gnu::noinline]] void Fatal(ArgAt first, const A&... rest) {
  const auto args = internal::Lazy(first, rest...);
  internal::FatalEntry(nullptr, first.where, internal::Print(args), __builtin_return_address(0));
}
template <class... A>
[[noreturn, gnu::noinline]] void Fatalf(FormatAt format, const A&... args) {
  const auto lazy = internal::Lazy(args...);
  internal::FatalEntry(nullptr, format.where, internal::Format(format.text, lazy), __builtin_return_address(0));
}
template <class... A>
[[noreturn, gnu::noinline]] void FatalDepth(const std::source_location& where, const A&... args) {
  const auto lazy = internal::Lazy(args...);
  internal::FatalEntry(nullptr, where, internal::Print(lazy), __builtin_return_address(0));
}
template <class... A>
[[noreturn, gnu::noinline]] void FatalContextf(const ContextPtr& ctx, FormatAt format, const A&... args) {
  const auto lazy = internal::Lazy(args...);
  internal::FatalEntry(ctx, format.where, internal::Format(format.text, lazy), __builtin_return_address(0));
}

// FATAL without a stack; ends the process with status 1.
template <class... A>
[[noreturn, gnu::noinline]] void Exit(ArgAt first, const A&... rest) {
  const auto args = internal::Lazy(first, rest...);
  internal::ExitEntry(nullptr, first.where, internal::Print(args), __builtin_return_address(0));
}
template <class... A>
[[noreturn, gnu::noinline]] void Exitf(FormatAt format, const A&... args) {
  const auto lazy = internal::Lazy(args...);
  internal::ExitEntry(nullptr, format.where, internal::Format(format.text, lazy), __builtin_return_address(0));
}
template <class... A>
[[noreturn, gnu::noinline]] void ExitDepth(const std::source_location& where, const A&... args) {
  const auto lazy = internal::Lazy(args...);
  internal::ExitEntry(nullptr, where, internal::Print(lazy), __builtin_return_address(0));
}

// The answer of V: when false, its logging forms do nothing at all.
class Verbose {
 public:
  explicit Verbose(bool on) : on_(on) {}
  explicit operator bool() const { return on_; }

  // Out of line, so that a stack that an entry carries starts at the caller.
  template <class... A>
  [[gnu::noinline]] void Info(ArgAt first, const A&... rest) const {
    if (!on_) return;
    const auto args = internal::Lazy(first, rest...);
    internal::LogEntry(nullptr, first.where, Severity::kInfo, true, false, internal::Print(args), __builtin_return_address(0));
  }
  template <class... A>
  [[gnu::noinline]] void Infof(FormatAt format, const A&... args) const {
    if (!on_) return;
    const auto lazy = internal::Lazy(args...);
    internal::LogEntry(nullptr, format.where, Severity::kInfo, true, false, internal::Format(format.text, lazy),
                       __builtin_return_address(0));
  }
  template <class... A>
  [[gnu::noinline]] void InfoDepth(const std::source_location& where, const A&... args) const {
    if (!on_) return;
    const auto lazy = internal::Lazy(args...);
    internal::LogEntry(nullptr, where, Severity::kInfo, true, false, internal::Print(lazy), __builtin_return_address(0));
  }
  template <class... A>
  [[gnu::noinline]] void InfoDepthf(const std::source_location& where, std::string_view format, const A&... args) const {
    if (!on_) return;
    const auto lazy = internal::Lazy(args...);
    internal::LogEntry(nullptr, where, Severity::kInfo, true, false, internal::Format(format, lazy),
                       __builtin_return_address(0));
  }
  template <class... A>
  [[gnu::noinline]] void InfoContext(const ContextPtr& ctx, ArgAt first, const A&... rest) const {
    if (!on_) return;
    const auto args = internal::Lazy(first, rest...);
    internal::LogEntry(ctx, first.where, Severity::kInfo, true, false, internal::Print(args), __builtin_return_address(0));
  }
  template <class... A>
  [[gnu::noinline]] void InfoContextf(const ContextPtr& ctx, FormatAt format, const A&... args) const {
    if (!on_) return;
    const auto lazy = internal::Lazy(args...);
    internal::LogEntry(ctx, format.where, Severity::kInfo, true, false, internal::Format(format.text, lazy),
                       __builtin_return_address(0));
  }
  template <class... A>
  [[gnu::noinline]] void InfoContextDepth(const ContextPtr& ctx, const std::source_location& where,
                                          const A&... args) const {
    if (!on_) return;
    const auto lazy = internal::Lazy(args...);
    internal::LogEntry(ctx, where, Severity::kInfo, true, false, internal::Print(lazy), __builtin_return_address(0));
  }

 private:
  bool on_;
};

// Whether the calling code may log at `level` (see verbosity.h).
inline Verbose V(Level level, std::source_location where = std::source_location::current()) {
  return Verbose(VerbosityEnabled(where, level));
}
// The same for the location a caller handed.
inline Verbose VDepth(const std::source_location& where, Level level) {
  return Verbose(VerbosityEnabled(where, level));
}

// Entries written and bytes written so far at INFO, WARNING or ERROR (FATAL keeps none).
struct EntryStats {
  std::int64_t lines = 0;
  std::int64_t bytes = 0;
};
EntryStats Stats(Severity severity);

// The step that ends the process after a FATAL entry: sends SIGABRT and returns only with the
// reason it could not. Replaceable so that tests can reach the fallback (log at ERROR, write the
// stack, exit with status 2).
using AbortFunc = base::Error (*)();
void SetAbortFuncForTest(AbortFunc abort);

}  // namespace base::log
