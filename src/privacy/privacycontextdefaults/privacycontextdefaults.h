// privacycontextdefaults: the process-wide default privacy configuration, the privacy
// attributes that a server puts on an outgoing request that did not arrive with a privacy
// context. It is built once, by a start-up hook of the full server start-up routine, from the
// environment variables DATA_PROTECTION_ATTRIBUTES, OSTREL_TECH_LABELS and
// PRIVACY_CONTEXT_PORTABILITY_FOR_PC_DEFAULTS, the option "ddt_default_configuration" and a rule
// for corporate hosts (build.h); until then it is the empty message and every accessor
// (accessors.h) reports its value as absent.
#pragma once

namespace privacy::privacycontextdefaults {

// Declares the package's four options (options.h), publishes the two empty configurations and
// registers PrivacyContextDefaultConfigInit as a start-up hook. Reads nothing. Later calls do
// nothing.
void Init();

}  // namespace privacy::privacycontextdefaults
