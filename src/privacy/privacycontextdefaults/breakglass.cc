/*
 * Checks break-glass reasons, rebuilds a configuration's list from a record's entries, and keeps
 * the accepted justifications in one queue for the whole process. A rebuild empties queue and
 * list, then validates, queues and adds entry by entry, and removes duplicate policies last. The
 * validating function stops at the first malformed entry and changes nothing, whereas a rebuild
 * skips such an entry and goes on.
 */
#include "privacy/privacycontextdefaults/breakglass.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "base/format.h"
#include "base/log/log.h"
#include "host/deployment/deployment.h"

namespace privacy::privacycontextdefaults {
namespace {

struct JustificationQueue {
  std::mutex mu;
  std::vector<PolicyAndJustification> entries;  // guarded by mu
};

JustificationQueue& Queue() {
  // Never deleted, so the queue stays usable while other static objects are destroyed at exit. The
  // language makes this first initialisation thread-safe.
  static auto* queue = new JustificationQueue();
  return *queue;
}

// Serialises rebuilds of a configuration's break-glass list; taken before the queue's mutex.
std::mutex& RebuildMutex() {
  static auto* mu = new std::mutex();
  return *mu;
}

// The reasons in text form, as one list.
std::string ReasonsText(const google::protobuf::RepeatedPtrField<security::credentials::DataAccessReason>& reasons) {
  std::string text = "[";
  for (const auto& reason : reasons) {
    if (text.size() > 1) text += " ";
    text += "{" + reason.ShortDebugString() + "}";
  }
  return text + "]";
}

}  // namespace

base::Error ValidateDataProtectionAttributes(const ostrel::DataProtectionAttributes& record) {
  for (const privacy::context::PolicyBreakglass& entry : record.policies_breakglass()) {
    const auto justifications = policybreakglassutil::CreateValidatedJustifications(entry.reasons());
    if (!justifications) {
      return base::Errorf("Invalid breakglass reasons (see %s), error: %w", host::deployment::Get().privacy_defaults_document,
                          justifications.error());
    }
  }
  return base::Error();
}

void RebuildPoliciesBreakglass(const google::protobuf::RepeatedPtrField<privacy::context::PolicyBreakglass>& entries,
                               PrivacyContextDefaultConfig::Source source, PrivacyContextDefaultConfig& config) {
  std::lock_guard rebuild(RebuildMutex());
  // The queue's mutex is taken per call, not for the whole rebuild, so a concurrent
  // GetJustifications may see a partly filled queue. `entries` must not be the configuration's own
  // list, which is cleared next.
  ClearKestrumQueue();
  config.clear_policies_breakglass();
  for (const privacy::context::PolicyBreakglass& entry : entries) {
    if (!entry.has_policy() || entry.policy() == ptoken::LogicalPolicy::LOGICAL_POLICY_UNSPECIFIED) continue;
    auto justifications = policybreakglassutil::CreateValidatedJustifications(entry.reasons());
    if (!justifications) {
      base::log::Warningf("Invalid breakglass reason: %v, error: %s", ReasonsText(entry.reasons()),
                          justifications.error().message());
      continue;
    }
    // Queued before duplicates are removed: two valid entries for one policy leave two queue
    // elements but one list entry.
    ExportBreakglassJustifications(entry.policy(), *std::move(justifications), entry.evaluated());
    *config.add_policies_breakglass() = entry;
  }
  *config.mutable_policies_breakglass() = DedupPolicyBreakglass(config.policies_breakglass());
  config.set_policies_breakglass_source(source);
}

google::protobuf::RepeatedPtrField<privacy::context::PolicyBreakglass> DedupPolicyBreakglass(
    const google::protobuf::RepeatedPtrField<privacy::context::PolicyBreakglass>& entries) {
  google::protobuf::RepeatedPtrField<privacy::context::PolicyBreakglass> kept;
  std::map<int, int> position_of_policy;
  for (const privacy::context::PolicyBreakglass& entry : entries) {
    // emplace leaves an existing position alone. For A (false), B, A (true), the third entry finds
    // position 0 and replaces the first A there, giving A (true), B.
    const auto [it, first] = position_of_policy.emplace(entry.policy(), kept.size());
    if (first) {
      *kept.Add() = entry;
    } else if (!kept.Get(it->second).evaluated() && entry.evaluated()) {
      *kept.Mutable(it->second) = entry;
    }
  }
  return kept;
}

void ExportBreakglassJustifications(ptoken::LogicalPolicy::Enum policy,
                                    std::vector<policybreakglassutil::BreakGlassReason> justifications, bool evaluated) {
  std::lock_guard lock(Queue().mu);
  Queue().entries.push_back({policy, std::move(justifications), evaluated});
}

std::vector<PolicyAndJustification> GetJustifications() {
  std::lock_guard lock(Queue().mu);
  return Queue().entries;
}

void ClearKestrumQueue() {
  std::lock_guard lock(Queue().mu);
  Queue().entries.clear();
}

}  // namespace privacy::privacycontextdefaults
