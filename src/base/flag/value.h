// base::flag::Value: the value of one command-line option.
//
// Every option kind, the registry's own (kinds.h) and those other packages bring (the logger's
// verbosity, retired and enumerated options), implements this interface. The parser calls
// Set on the start-up thread; other threads may call Get and String, so implementations keep
// the value in a cell that is safe to read concurrently (cell.h).
#pragma once

#include <any>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base::flag {

class Value {
 public:
  virtual ~Value() = default;

  // The current value as a dynamically typed value; empty for kinds that have none.
  virtual std::any Get() const = 0;
  // Parses `text` and stores the result; returns the refusal when the text is not a value of
  // this kind, leaving the previous value in place.
  virtual Error Set(std::string_view text) = 0;
  // The current value as text.
  virtual std::string String() const = 0;

  // True makes the option boolean for the command line: it may stand without a value.
  virtual bool IsBoolFlag() const { return false; }
  // A short type name for the XML help; nullopt when the kind offers none.
  virtual std::optional<std::string> TypeDescription() const { return std::nullopt; }
};

}  // namespace base::flag
