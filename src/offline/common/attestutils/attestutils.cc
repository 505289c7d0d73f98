/*
 * Serves a fixed table of endpoints, built at the first call, which Init can make early.
 */
#include "offline/common/attestutils/attestutils.h"

namespace offline::common::attestutils {

const std::map<std::string, std::string>& ActivationEndpoints() {
  // Never deleted, so the reference stays valid even while other statics are destroyed at exit.
  static const auto* const endpoints = new std::map<std::string, std::string>{
      {"dev", "activation.dev.ferrovault.example:443"},
      {"staging", "activation.staging.ferrovault.example:443"},
      {"prod", "activation.ferrovault.example:443"},
  };
  return *endpoints;
}

void Init() { ActivationEndpoints(); }

}  // namespace offline::common::attestutils
