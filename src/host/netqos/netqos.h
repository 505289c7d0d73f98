// netqos: the network quality-of-service class of a connection or call, with its name, its
// traffic-class number and a total priority order over the named classes; a class can also be
// the value of a command-line option (ClassFlag).
//
// A Class is a plain value; any thread. A value outside the table of named classes is an
// unnamed class: it prints as "UNKNOWN QOS <hex>", has traffic class 7 and no priority, and
// ranking it is a programming error. Code that takes a class from the wire checks it
// (IsNamed) before it ranks it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/flag/cell.h"
#include "base/flag/value.h"
#include "base/result.h"

namespace host::netqos {

class Class {
 public:
  constexpr Class() = default;
  constexpr explicit Class(std::uint8_t value) : value_(value) {}

  constexpr std::uint8_t value() const { return value_; }
  // True for a class of the table.
  bool IsNamed() const;
  // The class's name, or "UNKNOWN QOS <value in lower-case hex>".
  std::string String() const;
  // The traffic-class number (7 for an unnamed class).
  std::int32_t TrafficClass() const;
  // True when this class ranks above `other`. An unnamed class on either side ends the process
  // with the FATAL line "Invalid QoS: <class>".
  bool IsHigherPriorityThan(Class other) const;

  friend constexpr bool operator==(Class, Class) = default;

 private:
  std::uint8_t value_ = 0;
};

// The named classes (lowest priority first: LLQ, BE0, BE1, LLQ1, AF1, LLQ2, AF2, LLQ3, AF3, AF4,
// NC0, NC1).
inline constexpr Class BE1{0};
inline constexpr Class BE0{16};
inline constexpr Class LLQ{20};
inline constexpr Class AF1{32};
inline constexpr Class LLQ1{52};
inline constexpr Class AF2{64};
inline constexpr Class LLQ2{84};
inline constexpr Class AF3{96};
inline constexpr Class LLQ3{116};
inline constexpr Class AF4{128};
inline constexpr Class NC0{208};
inline constexpr Class NC1{224};

// The class of an exact (case-sensitive) name of the table; else "netqos: unknown class <q>".
base::Result<Class> ParseClass(std::string_view text);

// A class as the value of a command-line option: set by name (ParseClass's refusal unchanged),
// read as a Class (Get() holds one). Safe to read from any thread.
class ClassFlag final : public base::flag::Value {
 public:
  explicit ClassFlag(Class initial = BE1) : cell_(initial.value()) {}

  Class Load() const { return Class(cell_.Load()); }

  std::any Get() const override { return Load(); }
  base::Error Set(std::string_view text) override;
  std::string String() const override { return Load().String(); }

 private:
  base::flag::Cell<std::uint8_t> cell_;
};

}  // namespace host::netqos
