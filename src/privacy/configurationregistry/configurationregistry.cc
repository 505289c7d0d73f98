/*
 * Stores configurations in a map by evaluation id and a list for the rest, and answers lookups
 * from the map first, then from the list.
 */
#include "privacy/configurationregistry/configurationregistry.h"

#include <map>
#include <vector>

#include "privacy/internal/published.h"

namespace privacy::configurationregistry {
namespace {

struct Registry {
  std::map<std::int64_t, ExportedEvaluationConfig> by_id;
  std::vector<ExportedEvaluationConfig> ranged;
};

internal::Published<Registry>& TheRegistry() {
  static auto* registry = new internal::Published<Registry>();
  return *registry;
}

}  // namespace

void RegisterDarklaunchConfiguration(const ExportedEvaluationConfig& config) {
  TheRegistry().Update([&](Registry& registry) {
    // A configuration with both an id and a range goes into the map only, so its range is never
    // searched.
    if (config.has_evaluation_id()) {
      registry.by_id[config.evaluation_id()] = config;
    } else {
      registry.ranged.push_back(config);
    }
    return true;
  });
}

std::optional<ExportedEvaluationConfig> GetDarklaunchConfiguration(std::int64_t id) {
  const Registry* registry = TheRegistry().Load();
  if (const auto it = registry->by_id.find(id); it != registry->by_id.end()) return it->second;
  // Searched from the newest: if [10, 20) and then [15, 30) were added, id 16 finds the second.
  for (auto it = registry->ranged.rbegin(); it != registry->ranged.rend(); ++it) {
    // The list also takes configurations with neither id nor range; they match no lookup.
    if (!it->has_ranged_configs()) continue;
    const auto& range = it->ranged_configs();
    if (range.min_evaluation_id() <= id && id < range.max_evaluation_id()) return *it;
  }
  return std::nullopt;
}

void ResetForTest() { TheRegistry().Store(Registry()); }

}  // namespace privacy::configurationregistry
