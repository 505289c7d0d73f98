// A plain line logger whose lines become entries of the leveled logger at one severity, for
// code written against a simple "print a line" logger. Each line is "file:line: message",
// with the base name of the calling file. Safe from any thread.
#pragma once

#include <source_location>
#include <string>
#include <string_view>

#include "base/format.h"
#include "base/log/args.h"
#include "base/log/severity.h"

namespace base::log {

class StandardLogger {
 public:
  explicit StandardLogger(Severity severity) : severity_(severity) {}

  // Logs `message` as the line "<base name>:<line>: <message>\n".
  [[gnu::noinline]] void Print(std::string_view message, std::source_location where = std::source_location::current()) {
    PrintFrom(message, where, __builtin_return_address(0));
  }
  template <class... A>
  [[gnu::noinline]] void Printf(FormatAt format, const A&... args) {
    PrintFrom(Sprintf(format.text, args...), format.where, __builtin_return_address(0));
  }

  // Re-logs one written line; a line not of the form "file:line: message" is logged as
  // "bad log format: <line>" (or "bad line number: <line>") instead of being dropped.
  // Returns the length of the input, whatever happened.
  [[gnu::noinline]] std::size_t Write(std::string_view bytes) { return WriteFrom(bytes, __builtin_return_address(0)); }

 private:
  // `site`: the return address of the public function, where a stack of the entry starts.
  void PrintFrom(std::string_view message, const std::source_location& where, const void* site);
  std::size_t WriteFrom(std::string_view bytes, const void* site);

  Severity severity_;
};

// A standard logger for the severity `name` (any letter case). An invalid name is a
// programming error: the process aborts with "log.NewStandardLogger(%q): %v".
StandardLogger NewStandardLogger(std::string_view name);

}  // namespace base::log
