/*
 * Turns plain printed lines into leveled log entries. Print and Printf build a "file:line:
 * message" string and pass it to WriteFrom, the same parser that serves Write, so all three share
 * one path to the sinks. The return address travels along so that a requested stack starts at the
 * caller.
 */
#include "base/log/standard_logger.h"

#include <cstdlib>

#include "base/flag/parse.h"
#include "base/log/dispatch.h"
#include "base/log/log.h"
#include "base/log/stderr_sink.h"
#include "base/log/verbosity.h"
#include "base/stackdump/stackdump.h"

namespace base::log {

void StandardLogger::PrintFrom(std::string_view message, const std::source_location& where, const void* site) {
  std::string_view file = where.file_name();
  file = file.substr(file.rfind('/') + 1);
  std::string line = std::string(file) + ":" + std::to_string(where.line()) + ": " + std::string(message);
  if (line.empty() || line.back() != '\n') line += '\n';
  WriteFrom(line, site);
}

std::size_t StandardLogger::WriteFrom(std::string_view bytes, const void* site) {
  std::string file = "???";
  std::int64_t line = 1;
  std::string message;
  const std::size_t first = bytes.find(':');
  const std::size_t second = first == std::string_view::npos ? first : bytes.find(':', first + 1);
  if (second != std::string_view::npos && first > 0 && second + 1 < bytes.size()) {
    file = std::string(bytes.substr(0, first));
    message = std::string(bytes.substr(second + 2));
    if (auto n = flag::ParseDecimal(bytes.substr(first + 1, second - first - 1))) {
      line = *n;
    } else {
      message = Sprintf("bad line number: %s", bytes);
    }
  } else {
    message = Sprintf("bad log format: %s", bytes);
  }
  Meta meta;
  internal::FillEntry(meta, nullptr, severity_, false);
  // Set after FillEntry so that the parsed location stands. meta.file is only a view of the local
  // string, which must outlive the SinkEntry call.
  meta.file = file;
  meta.line = line;
  meta.depth = 4;
  if (AtBacktraceLocation(meta.file, meta.line)) {
    const stackdump::ArgStack stack = stackdump::CallerWithArgsFrom(site);
    const auto args = internal::Lazy(message, stack);
    internal::SinkEntry(meta, internal::Format("%s\n\n%v\n", args));
  } else {
    const auto args = internal::Lazy(message);
    internal::SinkEntry(meta, internal::Format("%s", args));
  }
  return bytes.size();
}

StandardLogger NewStandardLogger(std::string_view name) {
  auto severity = ParseSeverity(name);
  if (!severity) {
    // Written directly to descriptor 2 because abort skips exit handlers and static destructors.
    WriteAll(2, Sprintf("log.NewStandardLogger(%q): %v\n", name, severity.error()));
    std::abort();
  }
  return StandardLogger(*severity);
}

}  // namespace base::log
