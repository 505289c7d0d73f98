// Enumerated options: an option whose value is one value of a protocol-buffer enumeration,
// chosen by its name in any letter case (or, where the option accepts numbers, by the value's
// number in decimal), with a set of values that may not be chosen.
//
// An enumeration's names come from its descriptor, which is built on the option's declaration
// (its default is printed then). Building the first descriptor of a process costs about a
// mebibyte, so an option that a program declares at every start may instead take an
// enumeration compiled for the lite runtime (optimize_for = LITE_RUNTIME), whose names come
// from its generated functions (LiteEnumValues).
//
// Declare from a package's Init() on the start-up thread; the returned cell may be read from
// any thread.
#pragma once

#include <google/protobuf/generated_enum_reflection.h>

#include <cstdint>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/flag/cell.h"
#include "base/flag/flag.h"
#include "base/result.h"

namespace base::protoflag {

// Whether an option's text may also be a value's number in decimal ("2", "-1").
enum class Numbers { kRefused, kAccepted };

// The values of an enumeration, in declaration order.
struct EnumValue {
  std::string name;
  std::int32_t number = 0;
};
using EnumValues = std::vector<EnumValue>;

// The values that `type` declares.
EnumValues DescriptorEnumValues(const google::protobuf::EnumDescriptor& type);

// The values of a lite enumeration, from its generated functions (for a nested enumeration
// Msg::Type: &Msg::Type_IsValid, &Msg::Type_Name, Msg::Type_MIN, Msg::Type_MAX), in number
// order. REQUIRES: a range of numbers small enough to walk.
template <class E>
EnumValues LiteEnumValues(bool (*is_valid)(int), const std::string& (*name)(E), E min, E max) {
  EnumValues out;
  for (std::int64_t n = min; n <= max; ++n) {
    if (is_valid(static_cast<int>(n))) out.push_back({name(static_cast<E>(n)), static_cast<std::int32_t>(n)});
  }
  return out;
}

// The number of the value named `text` (upper-cased first) or, with kAccepted, whose number
// `text` is in plain decimal, unless it is disallowed; otherwise "valid values are: <quoted
// list of the allowed names, lower-cased>". A number that names no value is refused.
Result<std::int32_t> ParseEnumValue(const EnumValues& values, std::string_view text,
                                    const std::set<std::int32_t>& disallowed,
                                    Numbers numbers = Numbers::kRefused);

// The value's name, or its number in decimal when the number has no name.
std::string EnumText(const EnumValues& values, std::int32_t number);

// How an option finds the values of its enumeration: a function giving a list that lives as
// long as the process.
using ValuesSource = const EnumValues& (*)();

// The values of E from its descriptor, read on the first call.
template <class E>
const EnumValues& DescriptorValuesOf() {
  static const auto* values = new EnumValues(DescriptorEnumValues(*google::protobuf::GetEnumDescriptor<E>()));
  return *values;
}

// The option value over one enumeration type E; Get gives an E.
template <class E>
class EnumFlag final : public flag::Value {
 public:
  EnumFlag(E initial, std::set<std::int32_t> disallowed, Numbers numbers = Numbers::kRefused,
           ValuesSource values = &DescriptorValuesOf<E>)
      : cell_(static_cast<std::int32_t>(initial)),
        disallowed_(std::move(disallowed)),
        numbers_(numbers),
        values_(values) {}

  const flag::Cell<std::int32_t>* cell() const { return &cell_; }
  std::any Get() const override { return static_cast<E>(cell_.Load()); }
  Error Set(std::string_view text) override {
    auto number = ParseEnumValue(values_(), text, disallowed_, numbers_);
    if (!number) return number.error();
    cell_.Store(*number);
    return Error();
  }
  std::string String() const override { return EnumText(values_(), cell_.Load()); }

 private:
  flag::Cell<std::int32_t> cell_;
  std::set<std::int32_t> disallowed_;
  Numbers numbers_;
  ValuesSource values_;
};

// Declares an enumerated option on the process-wide set holding `def` (which may itself be
// disallowed), set by name only unless `numbers` is kAccepted, its names from `values`. The
// cell holds the enum number.
template <class E>
const flag::Cell<std::int32_t>* Enum(std::string_view declarer, std::string_view name, E def,
                                     std::string_view usage,
                                     std::initializer_list<E> disallowed = {},
                                     Numbers numbers = Numbers::kRefused,
                                     ValuesSource values = &DescriptorValuesOf<E>) {
  std::set<std::int32_t> refused;
  for (E e : disallowed) refused.insert(static_cast<std::int32_t>(e));
  auto value = std::make_shared<EnumFlag<E>>(def, std::move(refused), numbers, values);
  const auto* cell = value->cell();
  flag::Var(std::move(value), declarer, name, usage);
  return cell;
}

}  // namespace base::protoflag
