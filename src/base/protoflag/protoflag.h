// Enumerated options: an option whose value is one value of a protocol-buffer enumeration,
// chosen by its name in any letter case, with a set of values that may not be chosen.
//
// Declare from a package's Init() on the start-up thread; the returned cell may be read from
// any thread.
#pragma once

#include <google/protobuf/generated_enum_reflection.h>

#include <cstdint>
#include <initializer_list>
#include <set>
#include <string_view>

#include "base/flag/cell.h"
#include "base/flag/flag.h"
#include "base/result.h"

namespace base::protoflag {

// The number of the value of `type` named `text` (upper-cased first) unless it is disallowed;
// otherwise "valid values are: <quoted list of the allowed names, lower-cased>".
Result<std::int32_t> ParseEnumValue(const google::protobuf::EnumDescriptor& type,
                                    std::string_view text,
                                    const std::set<std::int32_t>& disallowed);

// The value's name, or its number in decimal when the number has no name.
std::string EnumText(const google::protobuf::EnumDescriptor& type, std::int32_t number);

// The option value over one enumeration type E; Get gives an E.
template <class E>
class EnumFlag final : public flag::Value {
 public:
  EnumFlag(E initial, std::set<std::int32_t> disallowed)
      : cell_(static_cast<std::int32_t>(initial)), disallowed_(std::move(disallowed)) {}

  const flag::Cell<std::int32_t>* cell() const { return &cell_; }
  std::any Get() const override { return static_cast<E>(cell_.Load()); }
  Error Set(std::string_view text) override {
    auto number = ParseEnumValue(*google::protobuf::GetEnumDescriptor<E>(), text, disallowed_);
    if (!number) return number.error();
    cell_.Store(*number);
    return Error();
  }
  std::string String() const override {
    return EnumText(*google::protobuf::GetEnumDescriptor<E>(), cell_.Load());
  }

 private:
  flag::Cell<std::int32_t> cell_;
  std::set<std::int32_t> disallowed_;
};

// Declares an enumerated option on the process-wide set holding `def` (which may itself be
// disallowed). The cell holds the enum number.
template <class E>
const flag::Cell<std::int32_t>* Enum(std::string_view declarer, std::string_view name, E def,
                                     std::string_view usage,
                                     std::initializer_list<E> disallowed = {}) {
  std::set<std::int32_t> numbers;
  for (E e : disallowed) numbers.insert(static_cast<std::int32_t>(e));
  auto value = std::make_shared<EnumFlag<E>>(def, std::move(numbers));
  const auto* cell = value->cell();
  flag::Var(std::move(value), declarer, name, usage);
  return cell;
}

}  // namespace base::protoflag
