/*
 * Builds the print-form format and converts the arguments, one for one and in order.
 */
#include "base/log/args.h"

namespace base::log {

std::string DefaultFormat(std::span<const LazyArg> args) {
  std::string format;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // The arguments 1, 2, "a", 3 give "%v %v%v%v": only the two adjacent numbers are spaced.
    const bool spaced = i > 0 && !args[i - 1].is_text() && !args[i].is_text();
    format += spaced ? " %v" : "%v";
  }
  return format;
}

std::vector<FormatArg> MakeArgs(std::span<const LazyArg> args) {
  std::vector<FormatArg> out;
  out.reserve(args.size());
  for (const LazyArg& a : args) out.push_back(a.Make());
  return out;
}

}  // namespace base::log
