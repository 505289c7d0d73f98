// The process-wide registries of context-value extractors and importers (call_context.h), each
// behind a reader/writer lock of its own. Kept apart from the call context so that what makes
// them at start-up links nothing else of the call.
#pragma once

#include <shared_mutex>
#include <unordered_map>

#include "debug/contextkey/key.h"
#include "rpc/call/call_context.h"

namespace rpc::internal {

template <class F>
struct ContextValueRegistry {
  std::shared_mutex mu;
  std::unordered_map<const debug::contextkey::Key*, F> entries;  // guarded by mu
};

ContextValueRegistry<ContextValueExtractor>& ContextValueExtractors();
ContextValueRegistry<ContextValueImporter>& ContextValueImporters();

}  // namespace rpc::internal
