// Untyped optional values of the cloud libraries: the attributes of an update record that hold
// nothing (not to be changed) or the value a caller wants (a flag, a text). The readers give the
// held value when it has the kind they read, and an error naming what was held otherwise, so a
// caller's value of the wrong kind is reported instead of ending the program.
//
// Values are plain and immutable once made; any thread may read them.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"

namespace cloud::transport::cloudlib::optional {

class Value {
 public:
  // Nothing.
  Value() = default;
  Value(bool v) : v_(v) {}  // NOLINT: implicit, as an update record's field is set
  Value(std::string v) : v_(std::move(v)) {}  // NOLINT
  Value(std::string_view v) : v_(std::string(v)) {}  // NOLINT
  Value(const char* v) : v_(std::string(v)) {}  // NOLINT
  template <std::signed_integral T>
    requires(!std::same_as<T, bool>)
  Value(T v) : v_(static_cast<std::int64_t>(v)) {}  // NOLINT
  template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>)
  Value(T v) : v_(static_cast<std::uint64_t>(v)) {}  // NOLINT
  Value(double v) : v_(v) {}  // NOLINT

  bool has_value() const { return !std::holds_alternative<std::monostate>(v_); }
  // The name of the held value's type ("bool", "string", "int64", "uint64", "float64"), or
  // "<nil>" for nothing.
  std::string_view TypeName() const;

  const std::variant<std::monostate, bool, std::string, std::int64_t, std::uint64_t, double>& get() const {
    return v_;
  }

 private:
  std::variant<std::monostate, bool, std::string, std::int64_t, std::uint64_t, double> v_;
};

// An optional flag and an optional text.
using Bool = Value;
using String = Value;

// The held flag, or "optional.Bool value should be bool, got <type>".
base::Result<bool> ToBool(const Bool& v);
// The held text, or "optional.String value should be string, got <type>".
base::Result<std::string> ToString(const String& v);

}  // namespace cloud::transport::cloudlib::optional
