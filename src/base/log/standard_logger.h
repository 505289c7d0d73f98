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
  void Print(std::string_view message, std::source_location where = std::source_location::current());
  template <class... A>
  void Printf(FormatAt format, const A&... args) {
    Print(Sprintf(format.text, args...), format.where);
  }

  // Re-logs one written line; a line not of the form "file:line: message" is logged as
  // "bad log format: <line>" (or "bad line number: <line>") instead of being dropped.
  // Returns the length of the input, whatever happened.
  std::size_t Write(std::string_view bytes);

 private:
  Severity severity_;
};

// A standard logger for the severity `name` (any letter case). An invalid name is a
// programming error: the process aborts with "log.NewStandardLogger(%q): %v".
StandardLogger NewStandardLogger(std::string_view name);

}  // namespace base::log
