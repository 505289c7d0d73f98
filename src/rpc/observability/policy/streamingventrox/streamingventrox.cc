/*
 * Turns comma-separated CIDR text into the list of networks trusted to proxy incoming connections,
 * and back into text. Init puts the deployment's list through the option's own Set and then
 * declares the option, and Trusted returns a copy of what the last Set stored.
 */
#include "rpc/observability/policy/streamingventrox/streamingventrox.h"

#include <memory>
#include <mutex>

#include "base/flag/flag.h"
#include "base/log/log.h"
#include "base/strings.h"
#include "host/deployment/deployment.h"
#include "host/ipaddress/ipaddress.h"

namespace rpc::observability::policy::streamingventrox {
namespace {

constexpr std::string_view kDeclarer = "halvane3/rpc/observability/policy/streamingventrox.init";

const std::shared_ptr<CIDRListValue>& TrampolineRanges() {
  static const auto* value = new std::shared_ptr<CIDRListValue>(std::make_shared<CIDRListValue>());
  return *value;
}

}  // namespace

base::Error CIDRListValue::Set(std::string_view text) {
  // Collected locally and stored once at the end, so nets_ never holds a list that is still being
  // read.
  std::vector<host::iptools::IPNet> nets;
  base::Error err;
  for (std::string_view piece : base::Split(text, ',')) {
    auto net = host::iptools::ParseCIDR(piece);
    if (!net) {
      err = net.error();
      break;
    }
    nets.push_back(std::move(*net));
  }
  nets_.Store(std::move(nets));
  return err;
}

std::string NetworkString(const host::iptools::IPNet& net) {
  int length = host::iptools::PrefixLength(net.mask);
  if (net.ip.size() == 16 && host::ipaddress::IPv4Bytes(net.ip) && length >= 96) length -= 96;
  return host::ipaddress::ToString(net.ip) + "/" + std::to_string(length);
}

std::string CIDRListValue::String() const {
  std::string out;
  // Load returns a copy that lives as long as the loop, so a Set meanwhile cannot change the list
  // halfway through.
  for (const auto& net : Load()) {
    if (!out.empty()) out += ",";
    out += NetworkString(net);
  }
  return out;
}

void Init() {
  static std::once_flag once;
  std::call_once(once, [] {
    const std::string& defaults = host::deployment::Get().trampoline_ip_ranges;
    // Runs before Var so that the deployment's list is the option's default. Set keeps the
    // networks before a bad piece, so going on after an error would leave a shortened list in
    // force; the process ends instead.
    if (base::Error err = TrampolineRanges()->Set(defaults)) {
      base::log::Fatalf("streamingventrox: the built-in trusted proxy ranges %q do not parse: %v", defaults, err);
    }
    base::flag::Var(TrampolineRanges(), kDeclarer, "rpc_trampoline_ip_range",
                    "Comma-separated IP ranges trusted to proxy incoming connections, as listed in the trusted "
                    "proxy blocks of the in-house IP address database.");
  });
}

std::vector<host::iptools::IPNet> Trusted() { return TrampolineRanges()->Load(); }

}  // namespace rpc::observability::policy::streamingventrox
