// Whether a backend connection asks for a privacy boost when it dials: a replaceable decision
// over the remote IP address, consulted once per dial of a TCP backend. The initial decision
// ignores the address: it answers true only
// when the first of the host's local addresses lies in the corporate region of the maker's
// address-region table (a host without local addresses classifies an empty address, which is no
// region).
//
// Replace the decision on the start-up thread (or in tests) before connections dial; any thread
// may consult it afterwards.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "host/localip/localip.h"

namespace rpc {

using PrivacyBoostDecision = std::function<bool(std::string_view remoteIP)>;

// The decision in force for a backend at `remoteIP`.
bool DecidePrivacyBoost(std::string_view remoteIP);
// Puts `decision` in force; returns the one it replaces.
PrivacyBoostDecision SetPrivacyBoostDecision(PrivacyBoostDecision decision);

// The initial decision's test over a list of local addresses.
bool FirstAddressIsCorporate(const std::vector<host::localip::IP16>& local_ips);

}  // namespace rpc
