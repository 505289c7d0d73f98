#include "privacy/configurationregistry/configurationregistry.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace privacy::configurationregistry {
namespace {

struct Registry {
  std::map<std::int64_t, ExportedEvaluationConfig> by_id;
  std::vector<ExportedEvaluationConfig> ranged;
};

struct Holder {
  std::mutex update_mu;  // serialises registrations
  std::atomic<std::shared_ptr<const Registry>> current{std::make_shared<const Registry>()};
};

Holder& TheRegistry() {
  static auto* holder = new Holder();
  return *holder;
}

}  // namespace

void RegisterDarklaunchConfiguration(const ExportedEvaluationConfig& config) {
  Holder& holder = TheRegistry();
  std::lock_guard lock(holder.update_mu);
  auto next = std::make_shared<Registry>(*holder.current.load());
  if (config.has_evaluation_id()) {
    next->by_id[config.evaluation_id()] = config;
  } else {
    next->ranged.push_back(config);
  }
  holder.current.store(std::move(next));
}

std::optional<ExportedEvaluationConfig> GetDarklaunchConfiguration(std::int64_t id) {
  const std::shared_ptr<const Registry> registry = TheRegistry().current.load();
  if (const auto it = registry->by_id.find(id); it != registry->by_id.end()) return it->second;
  for (auto it = registry->ranged.rbegin(); it != registry->ranged.rend(); ++it) {
    if (!it->has_ranged_configs()) continue;
    const auto& range = it->ranged_configs();
    if (range.min_evaluation_id() <= id && id < range.max_evaluation_id()) return *it;
  }
  return std::nullopt;
}

void ResetForTest() {
  Holder& holder = TheRegistry();
  std::lock_guard lock(holder.update_mu);
  holder.current.store(std::make_shared<const Registry>());
}

}  // namespace privacy::configurationregistry
