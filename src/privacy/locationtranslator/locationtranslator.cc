/*
 * Collapses the given texts to their distinct values, rewrites the single one left to the spelling
 * of an enumeration name, and finds its number through the enumeration's descriptor.
 */
#include "privacy/locationtranslator/locationtranslator.h"

#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include <google/protobuf/descriptor.h>

namespace privacy::locationtranslator {
namespace {

using data_residency::mapping::cloud::CloudDataResidencyLocation;

// Compared with the raw text before any upper-casing, so "in" gives INDIA while "IN" stays "IN".
constexpr std::array<std::pair<std::string_view, std::string_view>, 1> kAliases = {{{"in", "INDIA"}}};

char AsciiUpperLocationChar(char c) {
  if (c == '-') return '_';
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

std::string ConvertToLocationEnumString(std::string_view location) {
  for (const auto& [alias, name] : kAliases) {
    if (alias == location) return std::string(name);
  }
  std::string name(location);
  std::transform(name.begin(), name.end(), name.begin(), AsciiUpperLocationChar);
  return name;
}

base::Result<CloudDataResidencyLocation> TranslateToCloudDataResidencyLocation(std::span<const std::string> locations) {
  // The views borrow the caller's strings, which outlive this call. No text, or two different
  // ones, is an unspecified location and not an error.
  const std::set<std::string_view> distinct(locations.begin(), locations.end());
  if (distinct.size() != 1) return data_residency::mapping::cloud::CLOUD_DATA_RESIDENCY_LOCATION_UNSPECIFIED;
  const std::string_view location = *distinct.begin();
  const auto* value = data_residency::mapping::cloud::CloudDataResidencyLocation_descriptor()->FindValueByName(
      ConvertToLocationEnumString(location));
  // The error quotes the text as given, not its upper-cased form.
  if (value == nullptr) {
    return base::Fail(base::Error("invalid intended Cloud location: " + std::string(location)));
  }
  return static_cast<CloudDataResidencyLocation>(value->number());
}

}  // namespace privacy::locationtranslator
