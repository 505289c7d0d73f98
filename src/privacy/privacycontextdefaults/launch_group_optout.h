// The conditional launch-group opt-out of the default privacy configuration: a job whose role
// default names a launch group in `conditional_opt_out_of_launch_group` opts out of that
// group's filtering when its purposes include the group's purpose and it has not already chosen
// a mode of the group.
#pragma once

#include "privacy/proto/data_protection_attributes.pb.h"
#include "privacy/proto/privacy_context_default_config.pb.h"
#include "privacy/proto/rollouts.pb.h"

namespace privacy::privacycontextdefaults {

// Appends the opt-out-filtering modes of `group` to the configuration's rollout enforcement
// modes (source INTRINSIC, duplicates removed keeping the first) and returns true when: the
// configuration's purposes hold `purpose`; the group has opt-out and opt-out-filtering modes
// through the data-governance API; none of those and none of the group's opt-in modes is in
// the list yet; and `role_default` lists the group. Otherwise changes nothing and returns false.
// Reads the launch-group mappings of rolloutsignalmapping.
bool PotentiallySetLaunchGroupOptout(ptoken::ProcessingPurpose::Purpose purpose, privacy::rollouts::LaunchGroup::Enum group,
                                     const ostrel::DataProtectionAttributes& role_default,
                                     privacy::context::PrivacyContextDefaultConfig& config);

}  // namespace privacy::privacycontextdefaults
