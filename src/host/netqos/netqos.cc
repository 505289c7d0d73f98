/*
 * Answers questions about a class's name, traffic-class number and rank from one constant table,
 * searched by value in Find and by name in ParseClass. A class outside the table gets a fallback
 * name and number, but ranking it ends the process.
 */
#include "host/netqos/netqos.h"

#include <array>
#include <optional>

#include "base/format.h"
#include "base/log/log.h"

namespace host::netqos {
namespace {

struct NamedClass {
  std::string_view name;
  Class value;
  std::int32_t traffic_class;
  int rank;  // higher is more important
};

// Ranks are distinct and run from 0 to 11, independent of the class value: LLQ has value 20 but
// rank 0, below BE0 with value 16 and rank 1.
constexpr std::array<NamedClass, 12> kNamedClasses = {{
    {"BE1", BE1, 0, 2},
    {"BE0", BE0, 7, 1},
    {"LLQ", LLQ, 8, 0},
    {"AF1", AF1, 1, 4},
    {"LLQ1", LLQ1, 9, 3},
    {"AF2", AF2, 2, 6},
    {"LLQ2", LLQ2, 10, 5},
    {"AF3", AF3, 3, 8},
    {"LLQ3", LLQ3, 11, 7},
    {"AF4", AF4, 4, 9},
    {"NC0", NC0, 6, 10},
    {"NC1", NC1, 5, 11},
}};

const NamedClass* Find(Class c) {
  for (const NamedClass& named : kNamedClasses) {
    if (named.value == c) return &named;
  }
  return nullptr;
}

int RankOrDie(Class c) {
  const NamedClass* named = Find(c);
  if (named == nullptr) base::log::Fatalf("Invalid QoS: %v", c.String());
  return named->rank;
}

}  // namespace

bool Class::IsNamed() const { return Find(*this) != nullptr; }

std::string Class::String() const {
  if (const NamedClass* named = Find(*this)) return std::string(named->name);
  return base::Sprintf("UNKNOWN QOS %x", value_);
}

std::int32_t Class::TrafficClass() const {
  const NamedClass* named = Find(*this);
  // 7 is also BE0's number, so the result alone does not tell an unnamed class from BE0.
  return named != nullptr ? named->traffic_class : 7;
}

bool Class::IsHigherPriorityThan(Class other) const { return RankOrDie(*this) > RankOrDie(other); }

base::Result<Class> ParseClass(std::string_view text) {
  for (const NamedClass& named : kNamedClasses) {
    if (named.name == text) return named.value;
  }
  return base::Fail(base::Errorf("netqos: unknown class %q", text));
}

base::Error ClassFlag::Set(std::string_view text) {
  auto parsed = ParseClass(text);
  // Returning before the store leaves the option at its previous class when the name is refused.
  if (!parsed) return parsed.error();
  cell_.Store(parsed->value());
  return base::Error();
}

}  // namespace host::netqos
