/*
 * Reads, sets and clears single bits of a default configuration's bitfield, where bit n is present
 * if the set string holds it and its value sits at the same place in the value string.
 */
#include "privacy/bitfieldprivacycontextdefaultconfig/bitfieldprivacycontextdefaultconfig.h"

#include <string>

namespace privacy::bitfieldprivacycontextdefaultconfig {

bitfieldinternal::BitValue Value(const PrivacyContextDefaultConfig* config, int n) {
  if (config == nullptr) return {};
  return bitfieldinternal::Bitfield(config->bitfield_set(), config->bitfield_value(), n);
}

void SetBitfieldValue(PrivacyContextDefaultConfig& config, int n, bool b) {
  bitfieldinternal::SetBitfield(*config.mutable_bitfield_set(), *config.mutable_bitfield_value(), n, b);
}

void ClearBitfieldValue(PrivacyContextDefaultConfig& config, int n) {
  // Taken before the early returns because these calls are what mark the fields present.
  std::string& set = *config.mutable_bitfield_set();
  std::string& value = *config.mutable_bitfield_value();
  if (n < 0) return;
  const std::size_t byte = static_cast<std::size_t>(n) / 8;
  if (set.size() <= byte || value.size() <= byte) return;
  // For n = 21 the byte is 2 and the mask 1 << 5 = 0x20.
  const char mask = static_cast<char>(1u << (n % 8));
  set[byte] = static_cast<char>(set[byte] & ~mask);
  value[byte] = static_cast<char>(value[byte] & ~mask);
}

}  // namespace privacy::bitfieldprivacycontextdefaultconfig
