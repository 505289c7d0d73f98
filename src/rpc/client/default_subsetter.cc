/*
 * Looks the option's value up in the subsetter registry on each call, so a changed option affects
 * only subsetters made later; a null result is fatal.
 */
#include "rpc/client/default_subsetter.h"

#include "base/log/log.h"
#include "rpc/core/options.h"

namespace rpc {

std::unique_ptr<observability::subsetting::subset::Subsetter> defaultSubsetter() {
  const std::string name = RuntimeOptions().subsetting_algorithm.Load();
  auto subsetter = observability::subsetting::subset::New(name);
  if (subsetter == nullptr) base::log::Fatalf("Unknown --rpc_subsetting_algorithm %q", name);
  return subsetter;
}

void checkSubsettingAlgorithm() { defaultSubsetter(); }

}  // namespace rpc
