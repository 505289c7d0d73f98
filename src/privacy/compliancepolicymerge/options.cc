/*
 * Holds the limit on mappings in one process-wide cell and declares it as an integer option, once
 * however often Init is called.
 */
#include "privacy/compliancepolicymerge/options.h"

#include <mutex>
#include <string_view>

#include "base/flag/flag.h"

namespace privacy::compliancepolicymerge {
namespace {

constexpr std::string_view kDeclarer = "halvane3/privacy/compliancepolicymerge.init";
constexpr std::int64_t kDefaultMaxMappings = 30;

// Created on first use and never deleted, so the limit can be read before Init, giving 30, and
// still during process exit.
base::flag::Cell<std::int64_t>* MaxMappingsCell() {
  static auto* cell = new base::flag::Cell<std::int64_t>(kDefaultMaxMappings);
  return cell;
}

}  // namespace

void Init() {
  static std::once_flag once;
  std::call_once(once, [] {
    base::flag::IntVar(MaxMappingsCell(), kDeclarer, "privacy_context_max_compliance_policy_mappings", kDefaultMaxMappings,
                       "Maximum number of UlmiraMappings present in CompliancePolicyContext. Set to -1 to disable limit.");
  });
}

const base::flag::Cell<std::int64_t>* MaxMappingsOption() { return MaxMappingsCell(); }

}  // namespace privacy::compliancepolicymerge
