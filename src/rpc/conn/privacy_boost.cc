/*
 * Keeps one process-wide decision function that dials consult and callers can swap, starting with
 * a test of the host's own first address.
 */
#include "rpc/conn/privacy_boost.h"

#include <utility>

#include "base/bytes.h"
#include "host/netutil/halvaneip/halvaneip.h"

namespace rpc {
namespace {

PrivacyBoostDecision& Decision() {
  // Built on first use and never deleted, so it stays usable while other statics are destroyed at
  // exit.
  static auto* decision = new PrivacyBoostDecision(
      [](std::string_view) { return FirstAddressIsCorporate(host::localip::LocalIPs()); });
  return *decision;
}

}  // namespace

bool DecidePrivacyBoost(std::string_view remoteIP) { return Decision()(remoteIP); }

PrivacyBoostDecision SetPrivacyBoostDecision(PrivacyBoostDecision decision) {
  return std::exchange(Decision(), std::move(decision));
}

bool FirstAddressIsCorporate(const std::vector<host::localip::IP16>& local_ips) {
  // front() on an empty vector is undefined, hence the separate empty view.
  const base::ByteView first =
      local_ips.empty() ? base::ByteView() : base::ByteView(local_ips.front().data(), local_ips.front().size());
  return host::netutil::halvaneip::Lookup(first) == host::locality::halvaneip::REGION_CORP;
}

}  // namespace rpc
