/*
 * Turns option text into lists of which proxy may act for which roles, and refuses contradictory
 * settings at start-up. DeclareProxyOptions fills the process-wide lists with defaults, declares
 * four options over each ProxyACL and registers ValidateRPCProxyFlags. A value given to an option
 * goes through ProxyInfo::Set to ParseList, and Add sorts each role into the RoleSet that Match
 * later searches. The start-up check compares the texts the lists kept, so it is meaningful only
 * once the options have been parsed.
 */
#include "rpc/proxy_acl.h"

#include <mutex>
#include <vector>

#include "base/flag/cell.h"
#include "base/flag/kinds.h"
#include "base/format.h"
#include "base/log/log.h"
#include "base/strings.h"
#include "halvane/registry/registry.h"
#include "host/deployment/deployment.h"
#include "host/ostrelletlib/ostrelletlib.h"
#include "host/ventroxgroups/ventroxgroups.h"

namespace rpc {
namespace {

constexpr std::string_view kDeclarer = "halvane3/rpc.init";
constexpr std::string_view kMixCaution =
    "Take care when mixing the old (whitelist, blacklist) and the new (allowlist, denylist) names of this option: "
    "each pair should be given the same value.";

// Allocated once and not freed, so the address handed to the option in DeclareProxyOptions stays
// valid until the process ends.
base::flag::Cell<bool>& SanityCheckDisabled() {
  static auto* cell = new base::flag::Cell<bool>(false);
  return *cell;
}

bool IsExemptAccount(std::string_view user) {
  for (std::string_view account : base::Split(host::deployment::Get().proxy_check_exempt_accounts, ',')) {
    if (account == user) return true;
  }
  return false;
}

// Goes through ParseList, not Set, so a default does not count as set by an option and cannot trip
// CheckRPCProxyFlags.
void SetDefault(ProxyInfo& list, std::string_view text, std::string_view name) {
  if (base::Error err = list.ParseList(text)) base::log::Fatalf("default of %s: %v", name, err);
}

}  // namespace

// Any one hit suffices, and a prefix or suffix also matches itself: with the prefix "web-", both
// "web-1" and "web-" match.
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

// The mark is made before parsing, so a list counts as set even when its text is refused.
base::Error ProxyInfo::Set(std::string_view text) {
  set_by_flag_ = true;
  return ParseList(text);
}

// Looks up named proxies only. Roles given under "*" are held in any_proxy_, so a nullptr here
// does not mean that the proxy has no rights.
const RoleSet* ProxyInfo::proxy(std::string_view proxy) const {
  auto it = proxies_.find(proxy);
  return it == proxies_.end() ? nullptr : it->second.get();
}

// Clears everything first, so a new text replaces the old one instead of adding to it. value_ is
// written only at the end: after "p0:x;p1" fails, p0 keeps its role but the kept text is empty.
base::Error ProxyInfo::ParseList(std::string_view text) {
  any_proxy_.reset();
  proxies_.clear();
  value_.clear();
  if (text.empty()) return {};
  std::string kept;
  for (std::string_view mapping : base::Split(text, ';')) {
    if (mapping.empty()) continue;
    const std::vector<std::string_view> parts = base::Split(mapping, ':');
    if (parts.size() != 2) return base::Errorf("bad mapping %v", mapping);
    for (std::string_view role : base::Split(parts[1], ',')) Add(parts[0], role);
    if (!kept.empty()) kept += ";";
    // Keeps the mapping as written, including roles that Add dropped with a warning.
    kept += mapping;
  }
  value_ = std::move(kept);
  return {};
}

void ProxyInfo::Add(std::string_view proxy, std::string_view role) {
  std::shared_ptr<RoleSet>& set = proxy == "*" ? any_proxy_ : proxies_[std::string(proxy)];
  // Created before the role is examined, so "p:" yields a proxy that is named but matches nothing.
  if (!set) set = std::make_shared<RoleSet>();
  if (role.empty()) return;
  if (role == "*") {
    set->any_role = true;
    return;
  }
  // "front*" has its asterisk at index 5, the last, and becomes the prefix "front"; "*-dev"
  // becomes the suffix "-dev". The search for a second asterisk has to come first, or "*a*" would
  // be stored as the suffix "a*".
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
  const auto declare = [&](const std::shared_ptr<ProxyInfo>& list, const char* suffix, const char* kind,
                           std::string_view def) {
    // The default is already in the list when the option is declared over it.
    SetDefault(*list, def, p + suffix);
    set.Var(list, p + suffix, base::Sprintf("%v %s. %v", description, kind, kMixCaution), declarer);
  };
  declare(acl.whitelist, "_whitelist", "whitelist", allow_default);
  declare(acl.blacklist, "_blacklist", "blacklist", deny_default);
  declare(acl.allowlist, "_allowlist", "allowlist", allow_default);
  declare(acl.denylist, "_denylist", "denylist", deny_default);
}

ProxyACL& RPCProxyACL() {
  static auto* acl = new ProxyACL();
  return *acl;
}

const ProxyACL& CompanyProxyACL() {
  static const ProxyACL* const acl = [] {
    auto* made = new ProxyACL();
    std::string mappings;
    // Builds "first:*;second:*" and so on, which gives every role group a RoleSet with any_role
    // set.
    for (std::string_view role : host::ventroxgroups::RoleGroups) {
      if (!mappings.empty()) mappings += ";";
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
    // Links to the company-wide lists instead of copying them; they are never freed, so the
    // pointer stays good.
    made->merged_with = &CompanyProxyACL();
    return made;
  }();
  return *acl;
}

void DeclareProxyOptions(base::flag::FlagSet& set) {
  RegisterProxyFlag(set, RPCProxyACL(), "rpc_proxy",
                    "Proxies allowed (or denied) to make RPCs on behalf of other roles, as "
                    "\"proxy:role,role;proxy:role\".",
                    "", "", kDeclarer);
  RegisterProxyFlag(set, HTTPOverRPCProxyACL(), "http_over_rpc_proxy",
                    "Proxies allowed (or denied) to send HTTP over RPC on behalf of other roles, as "
                    "\"proxy:role,role;proxy:role\" (for example \"*:untrusted-http-proxy;gateway:web-*\"); the "
                    "company-wide access proxies' roles are always allowed unless denied.",
                    "*:untrusted-http-proxy", "", kDeclarer);
  set.Var(std::make_shared<base::flag::BoolValue>(&SanityCheckDisabled()), "dremko_disable_proxy_flags_sanity_check",
          "If true, skips the start-up check that the old and new names of the RPC proxy options agree.", kDeclarer);
  halvane::registry::RegisterInit(ValidateRPCProxyFlags);
}

// Compares texts, not meanings: "p:a,b" and "p:b,a" count as different. A pair is examined only
// when both of its names were set by options.
base::Error CheckRPCProxyFlags(const ProxyACL& acl, bool check_disabled) {
  if (check_disabled) return {};
  const ProxyInfo& allow = *acl.allowlist;
  const ProxyInfo& white = *acl.whitelist;
  // The allow pair has three ways out that the deny pair lacks: an allowlist of "*:*", running
  // outside a cluster task, and an exempt account.
  if (allow.set_by_flag() && white.set_by_flag() && allow.String() != white.String() && allow.String() != "*:*" &&
      host::ostrelletlib::InClusterTask() && !IsExemptAccount(host::ostrelletlib::OstrelUser())) {
    return base::Error(
        "If both flags rpc_proxy_allowlist and rpc_proxy_whitelist are set, they cannot be set to different values.");
  }
  const ProxyInfo& deny = *acl.denylist;
  const ProxyInfo& black = *acl.blacklist;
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
