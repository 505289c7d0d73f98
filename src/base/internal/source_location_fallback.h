// A std::source_location for toolchains whose standard library cannot provide it (clang 14 with
// libstdc++ 12, used for the libFuzzer builds: libstdc++ builds its type on a builtin that clang
// gained later). The fuzz build includes this file ahead of every C++ source, so the headers that
// include <source_location> compile unchanged.
//
// current() takes the caller's file, function, line and column from the builtins that each
// compiler evaluates where a default argument is used. The type lives in
// base::internal::fallback and is made std's name only when the library has none, so the
// compilers that have std::source_location can still test this one.
//
// A value type; any thread.
#pragma once

#include <cstdint>
#include <source_location>
#include <version>

namespace base::internal::fallback {

class source_location {
 public:
  static constexpr source_location current(const char* file = __builtin_FILE(),
                                           const char* function = __builtin_FUNCTION(),
                                           std::uint_least32_t line = __builtin_LINE(),
#if defined(__has_builtin) && __has_builtin(__builtin_COLUMN)
                                           std::uint_least32_t column = __builtin_COLUMN()
#else
                                           std::uint_least32_t column = 0
#endif
                                               ) noexcept {
    source_location here;
    here.file_ = file;
    here.function_ = function;
    here.line_ = line;
    here.column_ = column;
    return here;
  }

  constexpr source_location() noexcept = default;

  constexpr std::uint_least32_t line() const noexcept { return line_; }
  constexpr std::uint_least32_t column() const noexcept { return column_; }
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr const char* function_name() const noexcept { return function_; }

 private:
  const char* file_ = "";
  const char* function_ = "";
  std::uint_least32_t line_ = 0;
  std::uint_least32_t column_ = 0;
};

}  // namespace base::internal::fallback

#if !defined(__cpp_lib_source_location)
namespace std {
using base::internal::fallback::source_location;
}  // namespace std
#endif
