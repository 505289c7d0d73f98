/*
 * Holds the package's four process-wide flag cells and ties them to their option names. Each cell
 * is created on first use with a built-in default, and DeclareOptions later hands the same cells
 * to the flag library, so a pointer obtained before the declaration stays good after it. Callers
 * outside get const pointers.
 */
#include "privacy/privacycontextdefaults/options.h"

#include <mutex>
#include <string_view>

#include "base/flag/flag.h"
#include "host/deployment/deployment.h"

namespace privacy::privacycontextdefaults {
namespace {

constexpr std::string_view kDeclarer = "halvane3/privacy/privacycontextdefaults.init";

base::flag::Cell<bool>* EnableCell() {
  // The default given here is repeated in DeclareOptions, as for the other cells. Keep the two
  // equal, or a value read before the declaration could differ from the declared default.
  static auto* cell = new base::flag::Cell<bool>(true);
  return cell;
}
base::flag::Cell<std::string>* ConfigurationCell() {
  static auto* cell = new base::flag::Cell<std::string>();
  return cell;
}
base::flag::Cell<bool>* DieCell() {
  static auto* cell = new base::flag::Cell<bool>(false);
  return cell;
}
base::flag::Cell<bool>* DarkLaunchCell() {
  static auto* cell = new base::flag::Cell<bool>(true);
  return cell;
}

}  // namespace

void DeclareOptions() {
  static std::once_flag once;
  // A caller that arrives while another thread is declaring waits for it, so the options are
  // declared by the time either call returns.
  std::call_once(once, [] {
    base::flag::BoolVar(EnableCell(), kDeclarer, "ddt_enable_default_configuration", true,
                        "Enable configuration of default PrivacyContext attribute values when not in incoming RPC "
                        "context.");
    // The help text is put together once, from the deployment values in force at this moment.
    base::flag::StringVar(ConfigurationCell(), kDeclarer, "ddt_default_configuration", "",
                          "Configuration protocol buffer value of type ostrel.DataProtectionAttributes providing "
                          "default PrivacyContext values. How to write it is explained at " +
                              host::deployment::Get().privacy_defaults_document + ".");
    base::flag::BoolVar(DieCell(), kDeclarer, "ddt_defaults_die_on_validation_errors", false,
                        "When set to true, the process dies on default config validation errors.");
    base::flag::BoolVar(DarkLaunchCell(), kDeclarer, "enable_dark_launch_defaults", true,
                        "If enabled, then dark launch values configured in the PrivacyContextDefaultConfig will be "
                        "applied to outgoing PrivacyContexts.");
  });
}

const base::flag::Cell<bool>* EnableDefaultConfigurationOption() { return EnableCell(); }
const base::flag::Cell<std::string>* DefaultConfigurationOption() { return ConfigurationCell(); }
const base::flag::Cell<bool>* DieOnValidationErrorsOption() { return DieCell(); }
const base::flag::Cell<bool>* EnableDarkLaunchDefaultsOption() { return DarkLaunchCell(); }

}  // namespace privacy::privacycontextdefaults
