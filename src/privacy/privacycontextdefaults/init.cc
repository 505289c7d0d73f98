/*
 * Runs the package's set-up once per process: it declares the options and creates both holders
 * before it registers the hook, so these exist by the time the hook can run.
 */
#include <mutex>

#include "base/registry/registry.h"
#include "privacy/privacycontextdefaults/build.h"
#include "privacy/privacycontextdefaults/holders.h"
#include "privacy/privacycontextdefaults/options.h"
#include "privacy/privacycontextdefaults/privacycontextdefaults.h"

namespace privacy::privacycontextdefaults {

void Init() {
  static std::once_flag once;
  std::call_once(once, [] {
    DeclareOptions();
    DefaultConfigHolder();
    TestConfigHolder();
    halvane::registry::RegisterInit(&PrivacyContextDefaultConfigInit);
  });
}

}  // namespace privacy::privacycontextdefaults
