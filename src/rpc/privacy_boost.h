// Whether a backend connection asks for a privacy boost when it dials: a replaceable decision,
// consulted once per dial. The initial decision ignores the connection: it answers true only
// when the first of the host's local addresses lies in the corporate region of the maker's
// address-region table (a host without local addresses classifies an empty address, which is no
// region).
//
// Replace the decision on the start-up thread (or in tests) before connections dial; any thread
// may consult it afterwards.
#pragma once

#include <functional>
#include <vector>

#include "host/localip/localip.h"

namespace rpc {

class NetAddrConn;  // a backend connection of a channel

using PrivacyBoostDecision = std::function<bool(const NetAddrConn* conn)>;

// The decision in force for `conn`.
bool DecidePrivacyBoost(const NetAddrConn* conn);
// Puts `decision` in force; returns the one it replaces.
PrivacyBoostDecision SetPrivacyBoostDecision(PrivacyBoostDecision decision);

// The initial decision's test over a list of local addresses.
bool FirstAddressIsCorporate(const std::vector<host::localip::IP16>& local_ips);

}  // namespace rpc
