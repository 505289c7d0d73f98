// The dispatcher: formats an entry into one line for every text sink that wants it, then
// hands it unformatted to the structured sinks.
//
// Holds no lock; any thread may dispatch at any time.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/log/args.h"
#include "base/log/meta.h"
#include "base/log/sink.h"

namespace base::log {

// An entry's message: a format and its arguments, or (print form) the arguments alone.
struct Message {
  std::string_view format;  // unused in print form
  bool print_form = false;
  std::span<const LazyArg> args;

  // The format text (DefaultFormat of the arguments in print form).
  std::string FormatText() const;
};

// Dispatches one entry (adds one to meta.depth first). A non-FATAL entry that no text sink
// wants is never formatted. Returns the largest byte count any sink wrote and the first error.
Written Printf(Meta& meta, const Message& message);

// The message text (line after its header, as cut, no added line break) of the first FATAL
// entry of the process, if there was one.
std::optional<std::string> SavedFatalMessage();

}  // namespace base::log
