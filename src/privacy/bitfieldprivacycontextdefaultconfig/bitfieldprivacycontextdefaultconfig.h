// bitfieldprivacycontextdefaultconfig: the presence bitfield of a default privacy configuration
// (`bitfield_set` and `bitfield_value`, see privacy/bitfieldinternal) read and changed bit by
// bit.
//
// Functions over the configuration passed in; the caller owns it.
#pragma once

#include "privacy/bitfieldinternal/bitfieldinternal.h"
#include "privacy/proto/privacy_context_default_config.pb.h"

namespace privacy::bitfieldprivacycontextdefaultconfig {

using privacy::context::PrivacyContextDefaultConfig;

// Bit n's value and whether it is present; {false, false} for a null configuration.
bitfieldinternal::BitValue Value(const PrivacyContextDefaultConfig* config, int n);

// Makes bit n present with value `b` (both strings grown as needed) and marks both fields
// present. A negative n changes no bit.
void SetBitfieldValue(PrivacyContextDefaultConfig& config, int n, bool b);

// Clears bit n in both strings when n >= 0 and both are longer than n / 8 bytes; marks both
// fields present in every case.
void ClearBitfieldValue(PrivacyContextDefaultConfig& config, int n);

}  // namespace privacy::bitfieldprivacycontextdefaultconfig
