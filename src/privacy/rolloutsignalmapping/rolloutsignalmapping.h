// rolloutsignalmapping: the policy rollout enforcement modes that a rollout signal (a launch
// group and a mode of taking part in it) stands for, by a short built-in table and the
// launch-group mappings record built into the program.
//
// The record is read by a start-up hook; until it has run the mappings are empty. After it the
// record and its request-signal index never change. Every function may be called from any
// thread.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "privacy/proto/rollouts.pb.h"

namespace privacy::rolloutsignalmapping {

using privacy::rollouts::LaunchGroup;
using privacy::rollouts::LaunchGroupMappings;
using privacy::rollouts::Mode;
using privacy::rollouts::PolicyId;
using privacy::rollouts::RolloutSignal;
using Modes = std::vector<ptoken::PolicyRolloutEnforcementMode>;

// The kinds of API through which a signal is given, as the mappings' lists name them.
inline constexpr int kDdtApis = 0;
inline constexpr int kCodeApis = 1;
inline constexpr int kPolicyEnforcementSpecApis = 2;
// Any API: no list is checked.
inline constexpr int kAnyApi = 3;

// Registers LoadBuiltinMappings as a start-up hook. Reads nothing. Later calls do nothing.
void Init();

// The start-up hook: reads the built-in record and builds its request-signal index. A record
// that does not read ends the process with "Failed to unmarshal launch group mappings: <error>".
void LoadBuiltinMappings();

// The current mappings record (empty before LoadBuiltinMappings); valid for the life of the
// process.
const LaunchGroupMappings* Mappings();

// The modes that `signal` stands for through API kind `api_kind` (kDdtApis ... kAnyApi), sorted
// ascending without duplicates; an empty list for a launch group whose rollout is complete.
// Errors:
//   "rollout signal is not enabled for the requested API"   the built-in table's row or the
//       launch group's list does not allow the kind (or the kind is not 0 to 3)
//   "LAUNCH_GROUP_UNSPECIFIED is special cased (not a supported launch group and mode)"
//   "mode UNSPECIFIED is not supported (not a supported launch group and mode)"
//   "rollout signal <signal> is not a supported launch group and mode"   no mapping of the group
//   "no mapping found for mode (not a supported launch group and mode)"   no launchable of the
//       group maps the mode to a request signal
base::Result<Modes> GetPolicyRolloutEnforcementModes(const RolloutSignal& signal, const LaunchGroupMappings& mappings,
                                                     int api_kind);

// One entry of the request-signal index: the policies whose launchables map to the signal and
// the mode they map from.
struct PolicyIDsAndMode {
  std::vector<PolicyId::Enum> policy_ids;
  Mode::Enum mode = Mode::MODE_UNSPECIFIED;
};

// The index entry of `signal`; none before LoadBuiltinMappings or for a signal no mapping names.
std::optional<PolicyIDsAndMode> LookupRequestSignal(ptoken::PolicyRolloutEnforcementMode signal);

// For tests: the bytes LoadBuiltinMappings reads in place of the built-in record (null restores
// it), and a return to the empty mappings of a process before start-up.
void SetMappingsSourceForTest(std::string_view (*source)());
void ResetMappingsForTest();

}  // namespace privacy::rolloutsignalmapping
