/*
 * Sets up the library in two phases. Init() fills the process-wide option cells, ties the two
 * switches to their options and registers halvaneInit() as a callback. That callback later turns
 * the shortcut option into the two options it stands for, settles the switches and hands the
 * default store to the rule loader. Both phases share the cells behind Options(), so the callback
 * needs Init() to have completed first.
 */
#include "rpc/observability/faults/didorizive2/didorizive2.h"

#include <mutex>

#include "base/flag/flag.h"
#include "base/log/log.h"
#include "base/registry/registry.h"
#include "base/status/space.h"
#include "host/deployment/deployment.h"
#include "rpc/observability/faults/didorizive2/load.h"
#include "rpc/observability/faults/didorizive2/options.h"
#include "rpc/observability/faults/didorizive2/switch.h"
#include "rpc/observability/faults/envvar/envvar.h"

namespace rpc::observability::faults::didorizive2 {
namespace {

constexpr std::string_view kDeclarer = "halvane3/rpc/observability/faults/didorizive2.init";

// Function-local storage is built on first use, so Options() returns a valid reference even before
// Init(); until then the cell pointers inside it are null. Writing goes through this function,
// while other files get the const view.
OptionCells& MutableOptions() {
  static OptionCells cells;
  return cells;
}

}  // namespace

const OptionCells& Options() { return MutableOptions(); }

void Init() {
  static std::once_flag once;
  // Concurrent callers block here until the first one has finished, so the cells are filled in
  // whenever Init() returns.
  std::call_once(once, [] {
    namespace flag = base::flag;
    OptionCells& o = MutableOptions();
    o.enable_subsystem = flag::Bool(kDeclarer, "enable_didorizive2_subsystem", false,
                                    "Enable the DIDOrizive2 subsystem. See " +
                                        host::deployment::Get().fault_injection_documentation);
    o.enable_fake_responses =
        flag::Bool(kDeclarer, "enable_didorizive2_fake_responses", false, "Enable DIDOrizive2 fake responses");
    o.rules = flag::String(kDeclarer, "initial_didorizive2_rules", "",
                           "Enable DIDOrizive2 initialization with injected rule.");
    o.rules_path = flag::String(kDeclarer, "initial_didorizive2_rules_path", "",
                                "DEPRECATED: use --initial_didorizive2_rulefile_path instead. Path for DIDOrizive2 "
                                "initialization with injected rule.");
    o.rulefile_path = flag::String(kDeclarer, "initial_didorizive2_rulefile_path", "",
                                   "Path for DIDOrizive2 initialization with injected rule.");
    o.batch_rules = flag::String(kDeclarer, "initial_didorizive2_batch_rules", "",
                                 "Enable DIDOrizive2 initialization with injected rules in BatchCreateRulesReq format.");
    o.batch_rulefile_path =
        flag::String(kDeclarer, "initial_didorizive2_batch_rulefile_path", "",
                     "Path for DIDOrizive2 initialization with injected rules in BatchCreateRulesReq format.");
    // Read before the declaration of enable_didorizive, because the result becomes that option's
    // default.
    auto from_env = envvar::BoolFromEnv("ENABLE_DIDORIZIVE", false);
    if (!from_env) {
      base::log::Exitf("init(): error %s while getting the value of the environment variable `ENABLE_DIDORIZIVE`.",
                       from_env.error());
    }
    o.enable_didorizive = flag::Bool(kDeclarer, "enable_didorizive", *from_env,
                                     "Enable the DIDOrizive2 subsystem and fake responses. It's a shortcut to "
                                     "--enable_didorizive2_subsystem and --enable_didorizive2_fake_responses.");
    // The switches take the cells themselves, so this has to come after the declarations above
    // have replaced the null pointers.
    SubsystemSwitch().Follow(o.enable_subsystem);
    FakeResponsesSwitch().Follow(o.enable_fake_responses);
    if (base::status::FindSpace("RPC") == nullptr) base::log::Fatalf("base/status: unknown space: RPC");
    halvane::registry::RegisterInit(halvaneInit);
  });
}

void halvaneInit() {
  const OptionCells& o = Options();
  if (o.enable_didorizive->Load()) {
    // Must run before the switches are settled below. With only enable_didorizive on, the two
    // options still hold false here; setting them first is what keeps FixOffIfOptionOff() from
    // fixing both switches off. If setting one fails, the error is logged and the other is still
    // tried.
    for (const char* name : {"enable_didorizive2_subsystem", "enable_didorizive2_fake_responses"}) {
      if (base::Error err = base::flag::Set(name, "true")) base::log::Errorf("%v", err);
    }
  }
  SubsystemSwitch().FixOffIfOptionOff();
  FakeResponsesSwitch().FixOffIfOptionOff();
  // Loading does not depend on the switches: rules enter the store even when both are off.
  loadInitialRules(DefaultStore());
}

}  // namespace rpc::observability::faults::didorizive2
