// The options of the default privacy configuration. Each cell holds its default until Init
// (privacycontextdefaults.h) declares it.
#pragma once

#include <string>

#include "base/flag/cell.h"

namespace privacy::privacycontextdefaults {

// Declares "ddt_enable_default_configuration" (true), "ddt_default_configuration" (empty),
// "ddt_defaults_die_on_validation_errors" (false) and "enable_dark_launch_defaults" (true).
// Later calls do nothing.
void DeclareOptions();

const base::flag::Cell<bool>* EnableDefaultConfigurationOption();
const base::flag::Cell<std::string>* DefaultConfigurationOption();
const base::flag::Cell<bool>* DieOnValidationErrorsOption();
const base::flag::Cell<bool>* EnableDarkLaunchDefaultsOption();

}  // namespace privacy::privacycontextdefaults
