/*
 * Turns a launch group and mode into the request signals they stand for. At start-up a hook parses
 * the serialized record, derives an index keyed by request signal and publishes both as one State.
 * GetPolicyRolloutEnforcementModes tries the table in code first, then walks the record its caller
 * passes: group to mapping, mapping to launchables, launchable and mode to a signal.
 * LookupRequestSignal goes the opposite way, from a signal to its policies and mode, through the
 * published index, so it finds nothing until the hook has run.
 */
#include "privacy/rolloutsignalmapping/rolloutsignalmapping.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "base/format.h"
#include "base/log/log.h"
#include "base/protodeps/protodeps.h"
#include "base/registry/registry.h"
#include "privacy/internal/published.h"
#include "privacy/rolloutsignalmapping/builtin_mappings.h"

namespace privacy::rolloutsignalmapping {
namespace {

using privacy::rollouts::EnabledApis;
using privacy::rollouts::Launchable;
using privacy::rollouts::LaunchGroupMapping;
using Signal = ptoken::PolicyRolloutEnforcementMode;

// Shared by the table lookup and the record lookup, so that a refusal reads the same from either.
constexpr const char* kNotEnabled = "rollout signal is not enabled for the requested API";

// The mappings record with its request-signal index; published whole, never changed after.
struct State {
  // The index is derived from this record, so the two are replaced together and never one alone.
  // Its entries hold copies of the policy ids, not pointers into the record, which lets a State be
  // moved.
  LaunchGroupMappings mappings;
  std::map<Signal, PolicyIDsAndMode> index;
};

// Created on first use and never deleted, so a thread still reading while the process exits does
// not meet a destroyed object.
internal::Published<State>& CurrentState() {
  static auto* state = new internal::Published<State>();
  return *state;
}

// Never holds null: SetMappingsSourceForTest stores the built-in function in its place, so
// LoadBuiltinMappings calls what it loads without a check.
std::atomic<std::string_view (*)()>& MappingsSource() {
  static std::atomic<std::string_view (*)()> source{&BuiltinLaunchGroupMappings};
  return source;
}

// Gives 1, 2, 4 and 8 for the kinds 0 to 3. A negative or too large shift is undefined, so a kind
// that comes from a caller must be range-checked first.
constexpr unsigned ApiKindBit(int api_kind) { return 1u << api_kind; }

// A row of the modes that are fixed in code rather than in the mappings record: the signal
// stands for one mode through the API kinds of the mask.
struct HardcodedRow {
  LaunchGroup::Enum group;
  Mode::Enum mode;
  Signal result;
  unsigned allowed_api_kinds;
};

constexpr HardcodedRow kHardcodedRows[] = {
    {LaunchGroup::DMA52_WAVE3, Mode::TESTING_EARLY_OPT_IN, ptoken::DMA52_WAVE3_EARLY_ENFORCEMENT, ApiKindBit(kAnyApi)},
    {LaunchGroup::DMA52_WAVE3, Mode::HARD_ENFORCEMENT_OPT_IN, ptoken::DMA52_WAVE3_OPT_IN,
     ApiKindBit(kCodeApis) | ApiKindBit(kAnyApi)},
};

// The built-in table's answer: none when no row names the signal.
std::optional<base::Result<Modes>> GetHardcodedModes(const RolloutSignal& signal, int api_kind) {
  for (const HardcodedRow& row : kHardcodedRows) {
    if (row.group != signal.launch_group() || row.mode != signal.mode()) continue;
    // kAnyApi passes without a look at the mask; other kinds are range-checked before the shift.
    // For HARD_ENFORCEMENT_OPT_IN the mask is 2 | 8 = 10, so kind 1 (bit 2) passes and kind 2 (bit
    // 4) is refused.
    const bool allowed =
        api_kind == kAnyApi || (api_kind >= 0 && api_kind < kAnyApi && (row.allowed_api_kinds & ApiKindBit(api_kind)));
    // A refusal is an answer too: returning nullopt here would send the caller on to the record,
    // which may allow the kind.
    if (!allowed) return base::Fail(base::Error(kNotEnabled));
    return Modes{row.result};
  }
  return std::nullopt;
}

// The result points into `mappings` and is good only while that record lives unchanged. When a
// group is listed twice, the first mapping wins.
base::Result<const LaunchGroupMapping*> GetLaunchGroupMapping(const LaunchGroupMappings& mappings,
                                                              LaunchGroup::Enum group) {
  for (const LaunchGroupMapping& mapping : mappings.launch_group_mappings()) {
    if (mapping.launch_group() == group) return &mapping;
  }
  return base::Fail(base::Error("launch group not found"));
}

// kAnyApi succeeds even for a mapping without enabled_apis; for the other kinds a missing message
// means that nothing is enabled.
bool IsModeEnabled(const LaunchGroupMapping& mapping, Mode::Enum mode, int api_kind) {
  if (api_kind == kAnyApi) return true;
  if (!mapping.has_enabled_apis()) return false;
  const EnabledApis& apis = mapping.enabled_apis();
  const google::protobuf::RepeatedField<int>* list = nullptr;
  switch (api_kind) {
    case kDdtApis: list = &apis.ddt_apis(); break;
    case kCodeApis: list = &apis.code_apis(); break;
    case kPolicyEnforcementSpecApis: list = &apis.policy_enforcement_spec_apis(); break;
    default: return false;
  }
  // Protobuf keeps a repeated enum field as ints, hence the cast of the mode.
  return std::ranges::find(*list, static_cast<int>(mode)) != list->end();
}

// Field-by-field equality of two launchables (both hold the same member of `type` with the
// same value, or neither holds one).
bool SameLaunchable(const Launchable& a, const Launchable& b) {
  if (a.type_case() != b.type_case()) return false;
  switch (a.type_case()) {
    case Launchable::kPolicyId: return a.policy_id() == b.policy_id();
    case Launchable::kLaunchable: return a.launchable() == b.launchable();
    case Launchable::TYPE_NOT_SET: return true;
  }
  return false;
}

// The first row that matches both mode and launchable wins. Its signal may be the unspecified one,
// which the caller has to filter out.
base::Result<Signal> RequestSignalMapping(const LaunchGroupMappings& mappings, const Launchable& launchable,
                                          Mode::Enum mode) {
  for (const auto& mapping : mappings.request_signal_mappings()) {
    if (mapping.mode() == mode && SameLaunchable(mapping.launchable(), launchable)) return mapping.request_signal();
  }
  return base::Fail(base::Error("no request signal mapping found for Launchable and Mode"));
}

// Rows that share a signal merge into one entry: policy ids are gathered in record order without
// repeats, while the last specified mode overwrites earlier ones.
std::map<Signal, PolicyIDsAndMode> BuildRequestSignalMap(const LaunchGroupMappings& mappings) {
  std::map<Signal, PolicyIDsAndMode> index;
  for (const auto& mapping : mappings.request_signal_mappings()) {
    if (mapping.request_signal() == ptoken::POLICY_ROLLOUT_ENFORCEMENT_MODE_UNSPECIFIED) continue;
    // The entry is created before the policy id is looked at, so a signal mapped from a launchable
    // without one is still found, with no policies from that row.
    PolicyIDsAndMode& entry = index[mapping.request_signal()];
    if (mapping.mode() != Mode::MODE_UNSPECIFIED) entry.mode = mapping.mode();
    const Launchable& launchable = mapping.launchable();
    if (launchable.has_policy_id() && launchable.policy_id() != PolicyId::POLICY_ID_UNSPECIFIED &&
        std::ranges::find(entry.policy_ids, launchable.policy_id()) == entry.policy_ids.end()) {
      entry.policy_ids.push_back(launchable.policy_id());
    }
  }
  return index;
}

}  // namespace

void Init() {
  static std::once_flag once;
  std::call_once(once, [] { halvane::registry::RegisterInit(&LoadBuiltinMappings); });
}

void LoadBuiltinMappings() {
  const std::string_view bytes = MappingsSource().load()();
  State state;
  // ParseFromArray takes its length as an int. The fatal log ends the process, so a partly read
  // record is never published.
  if (!state.mappings.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    base::log::Fatalf("Failed to unmarshal launch group mappings: %v", base::Error(base::protodeps::kErrParse));
  }
  // The index is completed on the local State before Store, so no reader can see a record without
  // its index.
  state.index = BuildRequestSignalMap(state.mappings);
  CurrentState().Store(std::move(state));
}

const LaunchGroupMappings* Mappings() { return &CurrentState().Load()->mappings; }

base::Result<Modes> GetPolicyRolloutEnforcementModes(const RolloutSignal& signal, const LaunchGroupMappings& mappings,
                                                     int api_kind) {
  // Comes before the checks for unspecified values and before the record; a row that matches is
  // final, whether it yields a mode or an error.
  if (auto hardcoded = GetHardcodedModes(signal, api_kind)) return *std::move(hardcoded);
  if (signal.launch_group() == LaunchGroup::LAUNCH_GROUP_UNSPECIFIED) {
    return base::Fail(base::Error("LAUNCH_GROUP_UNSPECIFIED is special cased (not a supported launch group and mode)"));
  }
  if (signal.mode() == Mode::MODE_UNSPECIFIED) {
    return base::Fail(base::Error("mode UNSPECIFIED is not supported (not a supported launch group and mode)"));
  }
  const auto mapping = GetLaunchGroupMapping(mappings, signal.launch_group());
  if (!mapping) {
    return base::Fail(base::Errorf("rollout signal %v is not a supported launch group and mode", signal.ShortDebugString()));
  }
  // Tested before the API lists, so a launched group gives an empty list, not an error, even for a
  // kind its lists would refuse.
  if ((*mapping)->has_launched()) return Modes();
  if (!IsModeEnabled(**mapping, signal.mode(), api_kind)) return base::Fail(base::Error(kNotEnabled));
  // The set gives the promised order and uniqueness: two launchables that both map to 3 yield one
  // 3.
  std::set<Signal> found;
  for (const Launchable& launchable : (*mapping)->launchables()) {
    // A launchable without a row for this mode is passed over; it becomes an error only when no
    // launchable contributes a signal.
    const auto request_signal = RequestSignalMapping(mappings, launchable, signal.mode());
    if (request_signal && *request_signal != ptoken::POLICY_ROLLOUT_ENFORCEMENT_MODE_UNSPECIFIED) {
      found.insert(*request_signal);
    }
  }
  if (found.empty()) {
    return base::Fail(base::Error("no mapping found for mode (not a supported launch group and mode)"));
  }
  return Modes(found.begin(), found.end());
}

std::optional<PolicyIDsAndMode> LookupRequestSignal(ptoken::PolicyRolloutEnforcementMode signal) {
  const State* state = CurrentState().Load();
  const auto it = state->index.find(signal);
  if (it == state->index.end()) return std::nullopt;
  return it->second;
}

void SetMappingsSourceForTest(std::string_view (*source)()) {
  MappingsSource().store(source != nullptr ? source : &BuiltinLaunchGroupMappings);
}

// Empties record and index together but leaves the mappings source as it is; a test that swapped
// the source has to restore it separately.
void ResetMappingsForTest() { CurrentState().Store(State()); }

}  // namespace privacy::rolloutsignalmapping
