// The sinks that receive log entries, and the process-wide lists they are registered in.
//
// Text sinks get each entry as one formatted line; structured sinks get it unformatted.
// Sinks are registered while the process starts (Init) and read by every logging thread
// afterwards; each sink serialises its own writes, since any thread may call it at any time.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/format.h"
#include "base/log/meta.h"

namespace base::log {

// What one sink wrote: a byte count and the first error.
struct Written {
  std::size_t bytes = 0;
  Error err;
};

class TextSink {
 public:
  virtual ~TextSink() = default;
  // Whether the sink wants this entry. Called for every entry; keep it cheap.
  virtual bool Enabled(const Meta& meta) = 0;
  // Writes one line (ending in a line break). `line` is reused after the call returns.
  virtual Written Emit(const Meta& meta, std::string_view line) = 0;
};

class StructuredSink {
 public:
  virtual ~StructuredSink() = default;
  // Receives the entry unformatted.
  virtual Written Log(const Meta& meta, std::string_view format, std::span<const FormatArg> args) = 0;
};

// Offered by a structured sink that wants a stack with some entries (found by dynamic_cast).
class StackWanter {
 public:
  virtual ~StackWanter() = default;
  virtual bool WantStack(const Meta& meta) = 0;
};

using TextSinks = std::vector<std::shared_ptr<TextSink>>;
using StructuredSinks = std::vector<std::shared_ptr<StructuredSink>>;

// Appends a sink to its list; lines are emitted to sinks in registration order.
void RegisterTextSink(std::shared_ptr<TextSink> sink);
void RegisterStructuredSink(std::shared_ptr<StructuredSink> sink);

// The current lists (a snapshot; cheap to take).
std::shared_ptr<const TextSinks> RegisteredTextSinks();
std::shared_ptr<const StructuredSinks> RegisteredStructuredSinks();

// Replaces both lists whole and returns the old ones; for tests that capture the output.
std::pair<TextSinks, StructuredSinks> ReplaceSinksForTest(TextSinks text, StructuredSinks structured);

}  // namespace base::log
