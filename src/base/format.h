// printf-style formatting with the system's verbs, so that a message in the code reads like the
// message the system prints.
//
//   %v  default form (an Error prints its message, the empty Error "<nil>", bytes "[1 2 3]")
//   %s  text (bytes as raw text)        %q  quoted with backslash escapes (see Quote); %#q in
//                                       back-quotes when the text holds no back-quote or control
//                                       character (tab aside)
//   %d  decimal                         %x  lower-case hex (of numbers, texts and bytes); %X upper
//   %T  the name of the value's kind    %w  (Errorf only) the cause, which stays recognisable
//   %t  bool  %c  character  %o  octal  %b  binary  %e %f %g  floating point  %p  pointer  %%
// Flags '-', '0', '+', '#', ' ' and widths/precisions (also '*') are accepted. An unknown verb,
// a missing or an extra argument renders visibly ("%!z(int=5)", "%!v(MISSING)",
// "%!(EXTRA int=1)"); nothing here ever throws or crashes.
//
// Thread-safe: pure functions.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"

namespace base {

// One formatting argument, borrowed from the caller for the length of the call.
class FormatArg {
 public:
  enum class Kind { kBool, kInt, kUint, kFloat, kString, kBytes, kError, kPointer, kNil };

  FormatArg(bool v) : kind_(Kind::kBool), type_("bool") { u_ = v; }
  template <std::signed_integral T>
    requires(!std::same_as<T, bool>)
  FormatArg(T v) : kind_(Kind::kInt), type_(SignedName<T>()) { i_ = v; }
  template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>)
  FormatArg(T v) : kind_(Kind::kUint), type_(UnsignedName<T>()) { u_ = v; }
  template <std::floating_point T>
  FormatArg(T v) : kind_(Kind::kFloat), type_(sizeof(T) == 4 ? "float32" : "float64") { f_ = v; }
  FormatArg(const char* v) : kind_(v ? Kind::kString : Kind::kNil), type_("string"), s_(v ? v : "") {}
  FormatArg(std::string_view v) : kind_(Kind::kString), type_("string"), s_(v) {}
  FormatArg(const std::string& v) : kind_(Kind::kString), type_("string"), s_(v) {}
  FormatArg(std::span<const std::uint8_t> v) : kind_(Kind::kBytes), type_("[]uint8"), b_(v) {}
  FormatArg(const std::vector<std::uint8_t>& v) : FormatArg(std::span<const std::uint8_t>(v)) {}
  template <std::size_t N>
  FormatArg(const std::array<std::uint8_t, N>& v) : FormatArg(std::span<const std::uint8_t>(v)) {}
  FormatArg(const Error& v) : kind_(v ? Kind::kError : Kind::kNil), type_("error"), e_(&v) {}
  // A sentinel prints its text; under %w in Errorf it becomes the recognisable cause.
  FormatArg(const Sentinel& v) : kind_(Kind::kString), type_("error"), s_(v.text), sentinel_(&v) {}
  FormatArg(std::nullptr_t) : kind_(Kind::kNil), type_("nil") {}
  template <class T>
  FormatArg(T* v) : kind_(v ? Kind::kPointer : Kind::kNil), type_("pointer") { p_ = v; }
  // Enumerations print as their number.
  template <class T>
    requires std::is_enum_v<T>
  FormatArg(T v) : FormatArg(static_cast<std::underlying_type_t<T>>(v)) {}
  // Any value with a `String()` member prints as that text.
  template <class T>
    requires requires(const T& t) {
      { t.String() } -> std::convertible_to<std::string>;
    }
  FormatArg(const T& v) : kind_(Kind::kString), type_("object"), owned_(v.String()) {
    s_ = *owned_;
  }
  // An optional prints its value, or "<nil>".
  template <class T>
  FormatArg(const std::optional<T>& v) : FormatArg(v ? FormatArg(*v) : FormatArg(nullptr)) {}

  FormatArg(const FormatArg& o) { *this = o; }
  FormatArg& operator=(const FormatArg& o);

  Kind kind() const { return kind_; }
  std::string_view type_name() const { return type_; }
  bool bool_value() const { return u_ != 0; }
  std::int64_t int_value() const { return i_; }
  std::uint64_t uint_value() const { return u_; }
  double float_value() const { return f_; }
  std::string_view string_value() const { return s_; }
  std::span<const std::uint8_t> bytes_value() const { return b_; }
  const Error* error_value() const { return e_; }
  const void* pointer_value() const { return p_; }
  const Sentinel* sentinel_value() const { return sentinel_; }

 private:
  template <class T>
  static constexpr const char* SignedName() {
    if constexpr (sizeof(T) == 1) return "int8";
    else if constexpr (sizeof(T) == 2) return "int16";
    else if constexpr (sizeof(T) == 4) return "int32";
    else return "int64";
  }
  template <class T>
  static constexpr const char* UnsignedName() {
    if constexpr (sizeof(T) == 1) return "uint8";
    else if constexpr (sizeof(T) == 2) return "uint16";
    else if constexpr (sizeof(T) == 4) return "uint32";
    else return "uint64";
  }

  Kind kind_ = Kind::kNil;
  const char* type_ = "nil";
  std::int64_t i_ = 0;
  std::uint64_t u_ = 0;
  double f_ = 0;
  std::string_view s_;
  std::span<const std::uint8_t> b_;
  const Error* e_ = nullptr;
  const void* p_ = nullptr;
  const Sentinel* sentinel_ = nullptr;
  std::optional<std::string> owned_;
};

// Formats `format` with `args`; the non-template core of Sprintf.
std::string FormatArgs(std::string_view format, std::span<const FormatArg> args);

// Formats like the system's printf: Sprintf("decoding %s: %v", field, err).
template <class... Args>
std::string Sprintf(std::string_view format, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return FormatArgs(format, {});
  } else {
    const FormatArg list[] = {FormatArg(args)...};
    return FormatArgs(format, list);
  }
}

// Formats an error; the argument of the first %w becomes its recognisable cause.
Error ErrorfArgs(std::string_view format, std::span<const FormatArg> args);

template <class... Args>
Error Errorf(std::string_view format, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return ErrorfArgs(format, {});
  } else {
    const FormatArg list[] = {FormatArg(args)...};
    return ErrorfArgs(format, list);
  }
}

// A text in double quotes with backslash escapes: \a \b \f \n \r \t \v \\ \"; \xNN for bytes
// that are not valid UTF-8 and for other ASCII controls; \uNNNN or \UNNNNNNNN for code points
// that are not printable.
std::string Quote(std::string_view text);

// Lower-case hex of bytes, two digits each.
std::string HexEncode(std::span<const std::uint8_t> bytes);

}  // namespace base
