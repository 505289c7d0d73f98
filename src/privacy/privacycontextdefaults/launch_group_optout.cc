/*
 * Decides through a chain of early returns whether a configuration gets a launch group's
 * opt-out-filtering modes, and changes the configuration only after the last check has passed. The
 * group is turned into modes by one lookup in the rollout mappings per kind of mode, and the
 * results are compared with the modes the configuration already holds.
 */
#include "privacy/privacycontextdefaults/launch_group_optout.h"

#include <algorithm>
#include <vector>

#include "base/log/log.h"
#include "privacy/privacycontextdefaults/purposes.h"
#include "privacy/rolloutsignalmapping/rolloutsignalmapping.h"

namespace privacy::privacycontextdefaults {
namespace {

using privacy::rollouts::LaunchGroup;
using privacy::rollouts::Mode;
using rolloutsignalmapping::Modes;

// The group's modes for `mode` through the data-governance API; empty on an error.
Modes GroupModes(LaunchGroup::Enum group, Mode::Enum mode) {
  privacy::rollouts::RolloutSignal signal;
  signal.set_launch_group(group);
  signal.set_mode(mode);
  auto modes = rolloutsignalmapping::GetPolicyRolloutEnforcementModes(signal, *rolloutsignalmapping::Mappings(),
                                                                      rolloutsignalmapping::kDdtApis);
  // A failed lookup and a group without modes look the same to the caller.
  return modes ? *std::move(modes) : Modes();
}

// If either list is empty the answer is false, so a group without opt-in modes is not stopped by
// the opt-in check.
bool HoldsAny(const google::protobuf::RepeatedField<int>& list, const Modes& modes) {
  return std::ranges::any_of(modes, [&](auto mode) { return std::ranges::find(list, mode) != list.end(); });
}

}  // namespace

bool PotentiallySetLaunchGroupOptout(ptoken::ProcessingPurpose::Purpose purpose, LaunchGroup::Enum group,
                                     const ostrel::DataProtectionAttributes& role_default,
                                     privacy::context::PrivacyContextDefaultConfig& config) {
  const std::vector<int> purposes = ProcessingPurposeMutable(config);
  if (std::ranges::find(purposes, static_cast<int>(purpose)) == purposes.end()) return false;
  const Modes opt_out = GroupModes(group, Mode::OPT_OUT);
  const Modes opt_out_filtering = GroupModes(group, Mode::OPT_OUT_FILTERING);
  // Both kinds must exist, though only the filtering modes are added below. Without mappings both
  // lists are empty and the function ends here.
  if (opt_out.empty() || opt_out_filtering.empty()) return false;
  const auto& current = config.request_policy_rollout_enforcement_mode();
  if (HoldsAny(current, opt_out) || HoldsAny(current, opt_out_filtering)) return false;
  Modes opt_in;
  for (const Mode::Enum mode : {Mode::DISCOVERY_OPT_IN, Mode::TESTING_EARLY_OPT_IN, Mode::HARD_ENFORCEMENT_OPT_IN}) {
    const Modes modes = GroupModes(group, mode);
    if (!modes.empty()) opt_in.push_back(modes.front());
  }
  if (HoldsAny(current, opt_in)) return false;
  if (std::ranges::find(role_default.conditional_opt_out_of_launch_group(), group) ==
      role_default.conditional_opt_out_of_launch_group().end()) {
    return false;
  }
  for (const auto mode : opt_out_filtering) {
    base::log::Infof("Setting %s mode due to launch group %s in default config.",
                     ptoken::PolicyRolloutEnforcementMode_Name(mode), LaunchGroup::Enum_Name(group));
    config.add_request_policy_rollout_enforcement_mode(mode);
  }
  config.set_request_policy_rollout_enforcement_mode_source(privacy::context::PrivacyContextDefaultConfig::INTRINSIC);
  // Works on the whole list, not just on the modes added above: an earlier list [A, A] that gains
  // B ends as [A, B].
  DedupKeepingFirst(*config.mutable_request_policy_rollout_enforcement_mode());
  return true;
}

}  // namespace privacy::privacycontextdefaults
