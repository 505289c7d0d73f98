/*
 * Answers feature lookups from a table built once per process. The first IsFeatureEnabled call
 * runs ScanEnvironment, which strips a known prefix from each entry and keeps the names whose
 * value is true. Later calls only read the table, so they need no lock.
 */
#include "cloud/transport/hurm/features.h"

#include <unistd.h>

#include <mutex>
#include <set>
#include <string>

namespace cloud::transport::hurm {
namespace {

constexpr std::string_view kExperimentalPrefix = "HALVANE_SDK_GO_EXPERIMENTAL_";
constexpr std::string_view kPrefix = "HALVANE_SDK_GO_";

bool IsTrueInAnyCase(std::string_view v) {
  constexpr std::string_view kTrue = "true";
  if (v.size() != kTrue.size()) return false;
  for (std::size_t i = 0; i < v.size(); ++i) {
    char c = v[i] >= 'A' && v[i] <= 'Z' ? static_cast<char>(v[i] - 'A' + 'a') : v[i];
    if (c != kTrue[i]) return false;
  }
  return true;
}

using FeatureTable = std::set<std::string, std::less<>>;

FeatureTable* ScanEnvironment() {
  auto* table = new FeatureTable();
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view e(*entry);
    // The longer prefix is tried first because it begins with the shorter one. Otherwise
    // HALVANE_SDK_GO_EXPERIMENTAL_TRACING=true would be stored as "EXPERIMENTAL_TRACING" instead
    // of "TRACING".
    if (e.starts_with(kExperimentalPrefix)) {
      e.remove_prefix(kExperimentalPrefix.size());
    } else if (e.starts_with(kPrefix)) {
      e.remove_prefix(kPrefix.size());
    } else {
      continue;
    }
    std::size_t eq = e.find('=');
    if (eq == std::string_view::npos) continue;
    if (IsTrueInAnyCase(e.substr(eq + 1))) table->emplace(e.substr(0, eq));
  }
  return table;
}

}  // namespace

bool IsFeatureEnabled(std::string_view name) {
  static std::once_flag once;
  static const FeatureTable* table = nullptr;
  std::call_once(once, [] { table = ScanEnvironment(); });
  return table->contains(name);
}

}  // namespace cloud::transport::hurm
