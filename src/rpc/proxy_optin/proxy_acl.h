// The proxy layer of the in-house RPC (rpc/proxy_optin/): the proxy access lists and the opt-in
// to the newer RPC stack. Of the runtime's layers it uses only the core; the start-up reads both.
//
// Proxy access lists: which proxy roles may act for which proxied roles, per kind of proxying
// (plain RPC proxying, HTTP-over-RPC proxying), from allow and deny options under an older
// (whitelist, blacklist) and a newer (allowlist, denylist) name.
//
// A list is "proxy:role,role;proxy:role": "*" as the proxy stands for any proxy, "*" as a role
// for every role, and one "*" at the start or the end of a role makes it a suffix or a prefix.
// Lists are written only while options are declared and parsed, on the start-up thread, and only
// read afterwards.
#pragma once

#include <any>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/flag/flagset.h"
#include "base/flag/value.h"

namespace rpc {

// The proxied roles one proxy may act for.
struct RoleSet {
  bool any_role = false;
  std::set<std::string> roles;
  std::set<std::string> role_prefixes;
  std::set<std::string> role_suffixes;

  bool Match(std::string_view role) const;
};

// The value of one proxy option.
class ProxyInfo final : public base::flag::Value {
 public:
  std::any Get() const override { return {}; }
  // From the command line: marks the list as set by an option, then parses it (ParseList).
  base::Error Set(std::string_view text) override;
  // The accepted mappings joined by ";".
  std::string String() const override { return value_; }

  // Replaces the list with `text`. A mapping without exactly one ":" fails with "bad mapping
  // <mapping>"; the pairs read before it stay, and String() is then empty. Bad roles are warned
  // of and dropped.
  base::Error ParseList(std::string_view text);

  bool set_by_flag() const { return set_by_flag_; }
  // The roles any proxy may act for; nullptr when no "*" mapping was given.
  const RoleSet* any_proxy() const { return any_proxy_.get(); }
  // The roles `proxy` may act for; nullptr when it was not named.
  const RoleSet* proxy(std::string_view proxy) const;

 private:
  void Add(std::string_view proxy, std::string_view role);

  std::string value_;
  std::shared_ptr<RoleSet> any_proxy_;
  std::map<std::string, std::shared_ptr<RoleSet>, std::less<>> proxies_;
  bool set_by_flag_ = false;
};

// One kind of proxying.
struct ProxyACL {
  std::shared_ptr<ProxyInfo> allowlist = std::make_shared<ProxyInfo>();
  std::shared_ptr<ProxyInfo> denylist = std::make_shared<ProxyInfo>();
  const ProxyACL* merged_with = nullptr;
  std::shared_ptr<ProxyInfo> whitelist = std::make_shared<ProxyInfo>();
  std::shared_ptr<ProxyInfo> blacklist = std::make_shared<ProxyInfo>();
};

// Declares on `set`, in this order, <prefix>_whitelist and <prefix>_blacklist, then
// <prefix>_allowlist and <prefix>_denylist, over `acl`'s lists. Each pair receives its defaults
// (without counting as set by an option) after it is declared, so help shows them empty. A
// default that does not parse ends the process.
void RegisterProxyFlag(base::flag::FlagSet& set, ProxyACL& acl, std::string_view prefix,
                       std::string_view description, std::string_view allow_default, std::string_view deny_default,
                       std::string_view declarer);

// The process-wide lists: RPC proxying (prefix rpc_proxy), HTTP-over-RPC proxying (prefix
// http_over_rpc_proxy, merged with the company-wide list) and the company-wide access proxies
// (every role of host/ventroxgroups, for any proxied role; no options).
ProxyACL& RPCProxyACL();
ProxyACL& HTTPOverRPCProxyACL();
const ProxyACL& CompanyProxyACL();

// The runtime's start-up steps for the proxy lists, in this order, once each: declare
// dremko_disable_proxy_flags_sanity_check; the four rpc_proxy_* options; the four
// http_over_rpc_proxy_* options (whitelist and allowlist holding "*:untrusted-http-proxy");
// then register ValidateRPCProxyFlags as a start-up function and make the company-wide lists.
void DeclareProxyCheckOption(base::flag::FlagSet& set);
void DeclareRPCProxyOptions(base::flag::FlagSet& set);
void DeclareHTTPOverRPCProxyOptions(base::flag::FlagSet& set);
void RegisterProxyCheck();

// The consistency of the RPC proxy lists: an error when allowlist and whitelist were both set
// by options to different texts (unless the allowlist is "*:*", or outside a cluster task, or
// for a task of an exempt account), or denylist and blacklist were; none when `check_disabled`.
base::Error CheckRPCProxyFlags(const ProxyACL& acl, bool check_disabled);
// CheckRPCProxyFlags of the process-wide list and option; a refusal ends the process.
void ValidateRPCProxyFlags();

}  // namespace rpc
