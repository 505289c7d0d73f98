/*
 * Decides whether a named option may be changed at run time through a given source. DeclareOptions
 * fills one shared structure with the switches and the two name lists, and CanChangeFlag reads
 * them through pointers that are null until then. Each check can only refuse, and a name that
 * passes them all is allowed.
 */
#include "debug/varz/guard.h"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>

#include "base/flag/flag.h"
#include "debug/varz/string_set.h"

namespace debug::varz {
namespace {

constexpr std::string_view kDeclarer = "halvane3/debug/varz.init";

// Options that stay as the command line set them, whatever the switches say.
constexpr std::array<std::string_view, 19> kNeverChanged = {
    "allow_form_submission",        "allow_kernel_coredumps",
    "core_pattern",                 "debugger_command",
    "flagfile",                     "http_labelacl_enforced",
    "quev2_policy_file",            "quev2_policy_file_binary",
    "quev2_policy_file_binary_also", "quev2_prod_credentials_path",
    "zelrpc_xdsserver_address",     "rpc_labelacl_enforced",
    "rpc_proxy_allowlist",          "rpc_proxy_blacklist",
    "rpc_proxy_denylist",           "rpc_proxy_whitelist",
    "parvolk_verification_key_dir", "userspace_coredumper",
    "userspace_coredumper_pattern",
};

struct Options {
  // Indexed by the kSource constants, 0 to 2.
  const base::flag::Cell<bool>* source_switch[3] = {};
  // The same set object is handed to the option registry in DeclareOptions, so setting the option
  // changes what CanChangeFlag reads.
  std::shared_ptr<StringSet> enabled = std::make_shared<StringSet>();
  std::shared_ptr<StringSet> disabled = std::make_shared<StringSet>();
};

Options& TheOptions() {
  static Options* const options = new Options;
  return *options;
}

// Held through the whole of CanChangeFlag, so its checks run one at a time.
std::mutex option_mu;

}  // namespace

void DeclareOptions() {
  static std::once_flag once;
  std::call_once(once, [] {
    Options& o = TheOptions();
    o.source_switch[kSourceVarz] = base::flag::Bool(
        kDeclarer, "varz_can_set_cmdline_flags", false, "Enable the '/varz' handler to change flags at runtime.");
    o.source_switch[kSourceFlagz] = base::flag::Bool(
        kDeclarer, "flagz_can_set_cmdline_flags", false, "Enable the '/flagz' handler to change flags at runtime.");
    o.source_switch[kSourceSetFlagRpc] =
        base::flag::Bool(kDeclarer, "serverstatus_setflag_can_set_cmdline_flags", false,
                         "Enable the ServerStatus.SetFlag handler to change flags at runtime.");
    base::flag::Var(o.enabled, kDeclarer, "flagz_enabled_flags",
                    "Comma separated list of command line flags that can be changed through /flagz, /varz, or "
                    "ServerStatus.SetFlag. If this flag is empty, all flags not blocked by --flagz_disabled_flags "
                    "may be changed.");
    base::flag::Var(o.disabled, kDeclarer, "flagz_disabled_flags",
                    "Comma separated list of command line flags that may not be changed through /flagz and /varz, "
                    "or ServerStatus.SetFlag. \"all\" means no flags may be changed.");
  });
}

bool CanChangeFlag(std::string_view name, int source) {
  std::lock_guard lock(option_mu);
  // Comes before the switches and lists, so naming one of these options in flagz_enabled_flags
  // does not free it.
  if (std::ranges::find(kNeverChanged, name) != kNeverChanged.end()) return false;
  const Options& o = TheOptions();
  // The range test keeps the index inside the array; a source such as 7 has no switch and goes on
  // to the lists.
  if (source >= 0 && source < 3 && !o.source_switch[source]->Load()) return false;
  // "all" counts only as a whole entry, so a list of "allx" blocks just that name. This test
  // precedes the enabled list, so a name on both lists is refused.
  if (o.disabled->Contains("all") || o.disabled->Contains(name)) return false;
  // An empty list restricts nothing, but "," holds one empty entry, is not empty, and so refuses
  // every non-empty name.
  if (!o.enabled->Empty() && !o.enabled->Contains(name)) return false;
  return true;
}

}  // namespace debug::varz
