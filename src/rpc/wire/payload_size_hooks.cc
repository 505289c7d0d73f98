/*
 * Keeps one process-wide list of hooks and folds their answers into a single limit, so that
 * answers of 512 and 4096 give 4096.
 */
#include "rpc/wire/payload_size_hooks.h"

#include <algorithm>
#include <vector>

namespace rpc {
namespace {

// Built on first use and never deleted, so it is ready for whoever appends first and outlives
// static destruction.
std::vector<payloadSizeHook>& Hooks() {
  static auto* hooks = new std::vector<payloadSizeHook>();
  return *hooks;
}

}  // namespace

void AppendPayloadSizeHook(payloadSizeHook hook) { Hooks().push_back(hook); }

PayloadLimit maxPayloadSize(const MethodDesc* md, const StreamDesc* sd, int entryType) {
  PayloadLimit out;
  for (payloadSizeHook hook : Hooks()) {
    const PayloadLimit one = hook(md, sd, entryType);
    if (!one.limited) return {0, false};
    out.limit = std::max(out.limit, one.limit);
  }
  return out;
}

}  // namespace rpc
