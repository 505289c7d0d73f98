// streamingventrox: the networks trusted to proxy incoming connections, the option
// rpc_trampoline_ip_range ("network/length,..."), which Init sets to the deployment's eleven
// proxy networks through the option's own Set. Trusted reads any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/flag/cell.h"
#include "base/flag/value.h"
#include "host/iptools/iptools.h"

namespace rpc::observability::policy::streamingventrox {

// A list of IP networks. Set empties the list, then appends each comma-separated network (CIDR
// notation, IPv4 or IPv6; host bits are cleared); on the first piece that is no network it
// returns the parse error and keeps the networks read before it. An empty text fails. Get
// gives no value.
class CIDRListValue final : public base::flag::Value {
 public:
  std::vector<host::iptools::IPNet> Load() const { return nets_.Load(); }
  std::any Get() const override { return {}; }
  base::Error Set(std::string_view text) override;
  // The networks as "address/length" joined by ","; an IPv4-mapped network is written as IPv4.
  std::string String() const override;

 private:
  base::flag::Cell<std::vector<host::iptools::IPNet>> nets_;
};

// "address/length" of one network.
std::string NetworkString(const host::iptools::IPNet& net);

// Declares rpc_trampoline_ip_range with the deployment's networks; a default that does not
// parse ends the process. Start-up thread; once.
void Init();

// The trusted networks (the option's value).
std::vector<host::iptools::IPNet> Trusted();

}  // namespace rpc::observability::policy::streamingventrox
