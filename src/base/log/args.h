// The arguments of one logging call, borrowed and converted to text only when a sink wants
// the entry, so a disabled entry never formats (or even stringifies) anything.
//
// Used by the logging front end (log.h) and the dispatcher; the borrowed values live until the
// end of the full expression that made the call. Not for use beyond one call.
#pragma once

#include <concepts>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/format.h"
#include "base/stackdump/stackdump.h"

namespace base::log {

// One borrowed argument and how to turn it into a FormatArg.
class LazyArg {
 public:
  template <class T>
    requires std::constructible_from<FormatArg, const T&>
  static LazyArg Of(const T& value) {
    LazyArg a;
    a.value_ = &value;
    a.make_ = [](const void* p) { return FormatArg(*static_cast<const T*>(p)); };
    a.text_ = std::is_convertible_v<const T&, std::string_view>;
    if constexpr (std::same_as<T, stackdump::Stack> || std::same_as<T, stackdump::ArgStack>) {
      a.pcs_ = &value.pc;
    }
    return a;
  }

  FormatArg Make() const { return make_(value_); }
  // True when the argument is a text (as opposed to a number, error or other value).
  bool is_text() const { return text_; }
  // The program counters of a stack argument, else nullptr.
  const std::vector<std::uintptr_t>* stack_pcs() const { return pcs_; }

 private:
  LazyArg() = default;
  const void* value_ = nullptr;
  FormatArg (*make_)(const void*) = nullptr;
  bool text_ = false;
  const std::vector<std::uintptr_t>* pcs_ = nullptr;
};

// The first argument of a print-form call, carrying the call's source location.
struct ArgAt {
  template <class T>
    requires std::constructible_from<FormatArg, const T&>
  ArgAt(const T& value, std::source_location where = std::source_location::current())
      : arg(LazyArg::Of(value)), where(where) {}

  LazyArg arg;
  std::source_location where;
};

// The format text of a format-form call, carrying the call's source location.
struct FormatAt {
  template <class S>
    requires std::convertible_to<const S&, std::string_view>
  FormatAt(const S& text, std::source_location where = std::source_location::current())
      : text(text), where(where) {}

  std::string_view text;
  std::source_location where;
};

// The print-form format for these arguments: "%v" each, with a space before an argument only
// when neither it nor its predecessor is a text ("" for none).
std::string DefaultFormat(std::span<const LazyArg> args);

// Converts every argument (this is where values are stringified).
std::vector<FormatArg> MakeArgs(std::span<const LazyArg> args);

}  // namespace base::log
