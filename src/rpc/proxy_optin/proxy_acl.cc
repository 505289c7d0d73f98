/*
 * Keeps the proxy access lists of the process and moves them from option text to a start-up check.
 * The Declare functions bind options to the lists, whose shared ownership lets a later option
 * value land in the same ProxyInfo that the ProxyACL holds. ParseList splits such a text and Add
 * files its roles for Match to search. RegisterProxyCheck queues ValidateRPCProxyFlags, which ends
 * the process if the older and newer names of a pair were given conflicting texts.
 */
#include "rpc/proxy_optin/proxy_acl.h"

#include <mutex>
#include <vector>

#include "base/flag/cell.h"
#include "base/flag/kinds.h"
#include "base/format.h"
#include "base/log/log.h"
#include "base/registry/registry.h"
#include "base/strings.h"
#include "host/deployment/deployment.h"
#include "host/ostrelletlib/ostrelletlib.h"
#include "host/ventroxgroups/ventroxgroups.h"
#include "rpc/core/options_declarer.h"

namespace rpc {
namespace {

// A function-local static is built on first use, so the cell exists whenever an option or the
// check asks for it, whatever the order of static initialisation.
base::flag::Cell<bool>& SanityCheckDisabled() {
  static auto* cell = new base::flag::Cell<bool>(false);
  return *cell;
}

// The deployment settings hold the accounts as one comma-separated string; an account must equal a
// whole entry.
bool IsExemptAccount(std::string_view user) {
  for (std::string_view account : base::Split(host::deployment::Get().proxy_check_exempt_accounts, ',')) {
    if (account == user) return true;
  }
  return false;
}

// The defaults come from the program itself, so one that does not parse ends the process instead
// of being returned as an error.
void SetDefault(ProxyInfo& list, std::string_view text, std::string_view name) {
  if (base::Error err = list.ParseList(text)) base::log::Fatalf("default of %s: %v", name, err);
}

}  // namespace

// Exact names cost one set lookup; prefixes and suffixes are tried one by one. An empty RoleSet
// matches nothing, not even an empty role.
bool RoleSet::Match(std::string_view role) const {
  if (any_role || roles.contains(std::string(role))) return true;
  for (const std::string& prefix : role_prefixes) {
    if (role.starts_with(prefix)) return true;
  }
  for (const std::string& suffix : role_suffixes) {
    if (role.ends_with(suffix)) return true;
  }
  return false;
}

base::Error ProxyInfo::Set(std::string_view text) {
  // Set before the parse and never cleared, so a later ParseList with a default does not undo it.
  set_by_flag_ = true;
  return ParseList(text);
}

const RoleSet* ProxyInfo::proxy(std::string_view proxy) const {
  // The map's transparent comparator allows a search by string_view without building a string.
  auto it = proxies_.find(proxy);
  return it == proxies_.end() ? nullptr : it->second.get();
}

base::Error ProxyInfo::ParseList(std::string_view text) {
  any_proxy_.reset();
  proxies_.clear();
  value_.clear();
  if (text.empty()) return {};
  std::string kept;
  for (std::string_view mapping : base::Split(text, ';')) {
    if (mapping.empty()) continue;
    const std::vector<std::string_view> parts = base::Split(mapping, ':');
    // "p1" splits into one part and "p1:a:b" into three, and both are refused; "p1:" gives two
    // parts, the second empty, and is accepted.
    if (parts.size() != 2) return base::Errorf("bad mapping %v", mapping);
    for (std::string_view role : base::Split(parts[1], ',')) Add(parts[0], role);
    if (!kept.empty()) kept += ";";
    kept += mapping;
  }
  // Reached only when all mappings were good. Empty ones are left out, so "p1:a,b;;*:*" is kept as
  // "p1:a,b;*:*".
  value_ = std::move(kept);
  return {};
}

void ProxyInfo::Add(std::string_view proxy, std::string_view role) {
  // A reference to the slot itself, so the assignment below stores the new set in the list.
  // Repeated mappings for one proxy therefore add up: "p:a;p:b" allows both roles.
  std::shared_ptr<RoleSet>& set = proxy == "*" ? any_proxy_ : proxies_[std::string(proxy)];
  if (!set) set = std::make_shared<RoleSet>();
  if (role.empty()) return;
  if (role == "*") {
    set->any_role = true;
    return;
  }
  const std::size_t star = role.find('*');
  if (star == std::string_view::npos) {
    set->roles.emplace(role);
  } else if (role.find('*', star + 1) != std::string_view::npos) {
    base::log::Warningf("Invalid proxied role: %s. Only a single asterisk is allowed.", role);
  } else if (star == 0) {
    set->role_suffixes.emplace(role.substr(1));
  } else if (star == role.size() - 1) {
    set->role_prefixes.emplace(role.substr(0, star));
  } else {
    base::log::Warningf("Invalid proxied role: %s. Asterisk can only appear at the beginning or the end.", role);
  }
}

void RegisterProxyFlag(base::flag::FlagSet& set, ProxyACL& acl, std::string_view prefix,
                       std::string_view description, std::string_view allow_default, std::string_view deny_default,
                       std::string_view declarer) {
  const std::string p(prefix);
  const auto declare = [&](const std::shared_ptr<ProxyInfo>& list, const char* suffix, const char* pair_suffix) {
    // Names both options of the pair in full, for example rpc_proxy_whitelist and
    // rpc_proxy_allowlist.
    const std::string caution = base::Sprintf(
        "Mixing %s and %s, or migrating from one to the other, has caused outages: give both the same value.",
        p + suffix, p + pair_suffix);
    // suffix + 1 skips the underscore, so "_whitelist" appears in the help as "whitelist".
    set.Var(list, p + suffix, base::Sprintf("%v %s. %v", description, suffix + 1, caution), declarer);
  };
  // Each pair receives its defaults after its declaration, so that help shows an empty default.
  declare(acl.whitelist, "_whitelist", "_allowlist");
  declare(acl.blacklist, "_blacklist", "_denylist");
  // Writes through the pointer that the option already shares, so the declared option takes on the
  // default too.
  SetDefault(*acl.whitelist, allow_default, p + "_whitelist");
  SetDefault(*acl.blacklist, deny_default, p + "_blacklist");
  declare(acl.allowlist, "_allowlist", "_whitelist");
  declare(acl.denylist, "_denylist", "_blacklist");
  SetDefault(*acl.allowlist, allow_default, p + "_allowlist");
  SetDefault(*acl.denylist, deny_default, p + "_denylist");
}

ProxyACL& RPCProxyACL() {
  static auto* acl = new ProxyACL();
  return *acl;
}

const ProxyACL& CompanyProxyACL() {
  static const ProxyACL* const acl = [] {
    auto* made = new ProxyACL();
    std::string mappings;
    for (std::string_view role : host::ventroxgroups::RoleGroups) {
      if (!mappings.empty()) mappings += ";";
      // The "*" role makes ParseList set any_role, so each of these proxies may act for every
      // role.
      mappings += std::string(role) + ":*";
    }
    SetDefault(*made->allowlist, mappings, "the company-wide proxy allowlist");
    SetDefault(*made->whitelist, mappings, "the company-wide proxy whitelist");
    return made;
  }();
  return *acl;
}

ProxyACL& HTTPOverRPCProxyACL() {
  static auto* acl = [] {
    auto* made = new ProxyACL();
    // Calling CompanyProxyACL here builds the company-wide lists first if nothing has asked for
    // them yet.
    made->merged_with = &CompanyProxyACL();
    return made;
  }();
  return *acl;
}

void DeclareProxyCheckOption(base::flag::FlagSet& set) {
  set.Var(std::make_shared<base::flag::BoolValue>(&SanityCheckDisabled()), "dremko_disable_proxy_flags_sanity_check",
          "If set to true, rpc_proxy_flags sanity checking will be skipped, and users would be allowed to set both "
          "rpc_proxy_whitelist and rpc_proxy_allowlist to different values. This should be used only as a temporary "
          "measure since it exposes your service to security issues.",
          kOptionsDeclarer);
}

void DeclareRPCProxyOptions(base::flag::FlagSet& set) {
  RegisterProxyFlag(set, RPCProxyACL(), "rpc_proxy", "RPC proxy", "", "", kOptionsDeclarer);
}

void DeclareHTTPOverRPCProxyOptions(base::flag::FlagSet& set) {
  // The description ends in "HTTP over RPC proxy" because RegisterProxyFlag appends the kind of
  // list to it. The allow default names no proxy, so it fills any_proxy(): any proxy may act for
  // the one role untrusted-http-proxy.
  RegisterProxyFlag(set, HTTPOverRPCProxyACL(), "http_over_rpc_proxy",
                    "Which proxy roles may send HTTP over RPC on behalf of which roles: semicolon-separated pairs of a "
                    "proxy role and a comma-separated list of proxied roles, joined by a colon, \"*\" allowed on both "
                    "sides (for example trusted-proxy:*;semi-trusted-proxy:a,b,c). The roles of the company-wide "
                    "HTTP-over-RPC proxies are always allowed unless blocked through http_over_rpc_proxy_blacklist. "
                    "HTTP over RPC proxy",
                    "*:untrusted-http-proxy", "", kOptionsDeclarer);
}

void RegisterProxyCheck() {
  halvane::registry::RegisterInit(ValidateRPCProxyFlags);
  // Called for its effect: the lists are built now, so a role group that does not parse stops the
  // process at start-up and not at the first request.
  CompanyProxyACL();
}

base::Error CheckRPCProxyFlags(const ProxyACL& acl, bool check_disabled) {
  if (check_disabled) return {};
  const ProxyInfo& allow = *acl.allowlist;
  const ProxyInfo& white = *acl.whitelist;
  // The cheap comparisons come first; the task and its account are looked up only when the two
  // texts really conflict.
  if (allow.set_by_flag() && white.set_by_flag() && allow.String() != white.String() && allow.String() != "*:*" &&
      host::ostrelletlib::InClusterTask() && !IsExemptAccount(host::ostrelletlib::OstrelUser())) {
    return base::Error(
        "If both flags rpc_proxy_allowlist and rpc_proxy_whitelist are set, they cannot be set to different values.");
  }
  const ProxyInfo& deny = *acl.denylist;
  const ProxyInfo& black = *acl.blacklist;
  // No exemption applies here: differing deny lists are refused outside a cluster as well.
  if (deny.set_by_flag() && black.set_by_flag() && deny.String() != black.String()) {
    return base::Error(
        "If both flags rpc_proxy_denylist and rpc_proxy_blacklist are set, they cannot be set to different values.");
  }
  return {};
}

void ValidateRPCProxyFlags() {
  if (base::Error err = CheckRPCProxyFlags(RPCProxyACL(), SanityCheckDisabled().Load())) {
    base::log::Fatalf("%v", err);
  }
}

}  // namespace rpc
