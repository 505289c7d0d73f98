// Verbosity control: whether code may log at a verbosity level (V), from the global level `v`
// and per-file patterns (`vmodule`), and the backtrace locations (`log_backtrace_at`) at which
// every entry carries a stack.
//
// Any thread may ask; settings change on the thread that parses options. Without per-file
// patterns V costs one atomic load and one compare; with them each source file is evaluated
// once and then answered from a cache that every change of `v` or `vmodule` empties.
#pragma once

#include <atomic>
#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace base::log {

// A verbosity level; larger is chattier.
using Level = std::int32_t;

namespace internal {
// Low 32 bits: the global level `v`; bit 32: per-file patterns are set.
extern std::atomic<std::uint64_t> verbosity_word;
inline constexpr std::uint64_t kHasPatterns = std::uint64_t{1} << 32;
// The answer when patterns are set: evaluates (and caches) `file`, a name of static storage.
bool VerboseAt(const char* file, Level level);
}  // namespace internal

// Whether the code at `where` may log at `level`. A location without a file answers false
// while per-file patterns are set.
inline bool VerbosityEnabled(const std::source_location& where, Level level) {
  const std::uint64_t word = internal::verbosity_word.load(std::memory_order_relaxed);
  if ((word & internal::kHasPatterns) == 0) return static_cast<Level>(static_cast<std::uint32_t>(word)) >= level;
  return internal::VerboseAt(where.file_name(), level);
}

// The global level `v`.
Level GlobalVerbosity();
// Sets `v`; every call site is evaluated afresh afterwards.
void SetGlobalVerbosity(Level v);
// Parses a level: a decimal integer with optional sign, within 32 bits.
Result<Level> ParseLevel(std::string_view text);

// Replaces the per-file patterns from "pattern=N,pattern=N"; empty parts are skipped, so ""
// removes all. On a malformed part returns "syntax error: expect comma-separated list of
// filename=N" and keeps the old patterns.
Error SetVModule(std::string_view text);
// The patterns as "pattern=N" joined by ",".
std::string VModuleString();

// Matches `text` byte by byte: "*" any run (also of "/"), "?" one byte, every other byte
// itself ("[", "]" and backslash included).
bool WildcardMatch(std::string_view pattern, std::string_view text);

// Replaces the backtrace locations from "file.ext:N,file.ext:N"; on a malformed part returns
// its error ("negative value for line", "syntax error: expect file.cc:234") and keeps the old.
Error SetBacktraceAt(std::string_view text);
// The locations as "file:N" joined by ",".
std::string BacktraceAtString();
// Whether an entry at `file` (any directory) and `line` is at a backtrace location.
bool AtBacktraceLocation(std::string_view file, std::int64_t line);

}  // namespace base::log
