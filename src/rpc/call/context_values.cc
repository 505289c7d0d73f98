/*
 * Holds one process-wide registry for extractors and one for importers, each made on first use and
 * filled under its own exclusive lock.
 */
#include <mutex>
#include <utility>

#include "rpc/call/internal/context_values.h"
#include "rpc/core/internal/startup_steps.h"

namespace rpc {
namespace internal {

ContextValueRegistry<ContextValueExtractor>& ContextValueExtractors() {
  // Never destroyed, so threads still running at exit can use it.
  static auto* registry = new ContextValueRegistry<ContextValueExtractor>();
  return *registry;
}

ContextValueRegistry<ContextValueImporter>& ContextValueImporters() {
  static auto* registry = new ContextValueRegistry<ContextValueImporter>();
  return *registry;
}

// Makes both ahead of their first use; repeating it changes nothing.
void MakeContextValueRegistries() {
  ContextValueExtractors();
  ContextValueImporters();
}

}  // namespace internal

void RegisterContextValueExtractorForTest(const debug::contextkey::Key* key, ContextValueExtractor extract) {
  auto& registry = internal::ContextValueExtractors();
  std::unique_lock lock(registry.mu);
  // Keys are compared by address; registering one again replaces its function.
  registry.entries[key] = std::move(extract);
}

void RegisterContextValueImporterForTest(const debug::contextkey::Key* key, ContextValueImporter import) {
  auto& registry = internal::ContextValueImporters();
  std::unique_lock lock(registry.mu);
  registry.entries[key] = std::move(import);
}

}  // namespace rpc
