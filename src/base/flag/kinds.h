// The registry's own option kinds. Each keeps its value in a Cell (cell.h) that it either owns
// or borrows from the caller; the cell may be read from any thread while the option lives.
//
// A refused Set leaves the cell unchanged and returns the parser's refusal (parse.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/flag/cell.h"
#include "base/flag/value.h"

namespace base::flag {

using StringList = std::vector<std::string>;

// A Value over a Cell<T>: owned when made from an initial value, borrowed otherwise.
template <class T>
class CellValue : public Value {
 public:
  // REQUIRES: `cell` outlives this value.
  explicit CellValue(Cell<T>* cell) : cell_(cell) {}
  explicit CellValue(T initial)
      : owned_(std::make_unique<Cell<T>>(std::move(initial))), cell_(owned_.get()) {}

  Cell<T>* cell() const { return cell_; }
  std::any Get() const override { return cell_->Load(); }

 private:
  std::unique_ptr<Cell<T>> owned_;
  Cell<T>* cell_;
};

class BoolValue final : public CellValue<bool> {
 public:
  using CellValue::CellValue;
  Error Set(std::string_view text) override;
  std::string String() const override;
  bool IsBoolFlag() const override { return true; }
  std::optional<std::string> TypeDescription() const override { return "bool"; }
};

// Integers: `type_name` is "int" or "int64" for the signed kinds, "uint" or "uint64" for the
// unsigned ones.
template <class T>
class IntegerValue final : public CellValue<T> {
 public:
  IntegerValue(Cell<T>* cell, std::string type_name)
      : CellValue<T>(cell), type_name_(std::move(type_name)) {}
  IntegerValue(T initial, std::string type_name)
      : CellValue<T>(initial), type_name_(std::move(type_name)) {}
  Error Set(std::string_view text) override;
  std::string String() const override { return std::to_string(this->cell()->Load()); }
  std::optional<std::string> TypeDescription() const override { return type_name_; }

 private:
  std::string type_name_;
};

using SignedValue = IntegerValue<std::int64_t>;
using UnsignedValue = IntegerValue<std::uint64_t>;
extern template class IntegerValue<std::int64_t>;
extern template class IntegerValue<std::uint64_t>;

class StringValue final : public CellValue<std::string> {
 public:
  using CellValue::CellValue;
  Error Set(std::string_view text) override;
  std::string String() const override { return cell()->Load(); }
  std::optional<std::string> TypeDescription() const override { return "string"; }
};

class Float64Value final : public CellValue<double> {
 public:
  using CellValue::CellValue;
  Error Set(std::string_view text) override;
  std::string String() const override;
  std::optional<std::string> TypeDescription() const override { return "float64"; }
};

class DurationValue final : public CellValue<std::chrono::nanoseconds> {
 public:
  using CellValue::CellValue;
  Error Set(std::string_view text) override;
  std::string String() const override;
  std::optional<std::string> TypeDescription() const override { return "duration"; }
};

// A list of texts, set from a text split at every "," (no trimming).
class StringListValue final : public CellValue<StringList> {
 public:
  using CellValue::CellValue;
  Error Set(std::string_view text) override;
  std::string String() const override;
  std::optional<std::string> TypeDescription() const override {
    return "comma delimited string";
  }
};

}  // namespace base::flag
