/*
 * Assembles the default privacy configuration of the process. The start-up hook hands
 * BuildDefaultConfig() to the holder's Update(), which publishes the working copy if the returned
 * status is OK. The build applies its sources in a fixed order in which a later one can override
 * an earlier one, so the corrections and derived values must come after the last source. A bad
 * value is treated according to where it came from: the role default and the job's annotations are
 * logged and skipped, the option fails the build, and the portable context ends the process.
 */
#include "privacy/privacycontextdefaults/build.h"

#include <vector>

#include "base/env.h"
#include "base/format.h"
#include "base/log/log.h"
#include "host/classifyhostname/classifyhostname.h"
#include "host/hostnameinit/hostnameinit.h"
#include "privacy/privacycontextdefaults/appliers.h"
#include "privacy/privacycontextdefaults/breakglass.h"
#include "privacy/privacycontextdefaults/holders.h"
#include "privacy/privacycontextdefaults/launch_group_optout.h"
#include "privacy/privacycontextdefaults/options.h"
#include "privacy/privacycontextdefaults/parse.h"
#include "privacy/privacycontextdefaults/purposes.h"
#include "privacy/privacycontextdefaults/semantic_purpose.h"
#include "privacy/privacycontextdefaults/setters.h"

namespace privacy::privacycontextdefaults {
namespace {

using privacy::context::PrivacyContextDefaultConfig;
using Config = PrivacyContextDefaultConfig;
using PP = ptoken::ProcessingPurpose;

constexpr const char* kRoleDefaultVariable = "DATA_PROTECTION_ATTRIBUTES";
constexpr const char* kTechLabelsVariable = "OSTREL_TECH_LABELS";
constexpr const char* kPortabilityVariable = "PRIVACY_CONTEXT_PORTABILITY_FOR_PC_DEFAULTS";
// The product id that corporate tools default to, and the one whose role default may not keep
// limited manual access as its only purpose.
constexpr std::int32_t kCorpToolProductID = 101794855;
constexpr std::int32_t kManualAccessProductID = 99803183;
// An upper bound only: the marker bits checked in IsValidProductID() already rule out the ids just
// below it.
constexpr std::int64_t kLargestProductID = 1227438071;

base::status::Status InvalidFlag(const std::string& value, const std::string& why) {
  return base::status::Status(nullptr, 3, "Invalid value from flag: " + value + " Error: " + why);
}

// True when the role default's lone purpose has been left attached to another product. The role
// default must name the manual-access product, a later source must have replaced the product id,
// and the purpose must still come from the role default. If a later source set the purpose itself,
// it is a deliberate choice and stays.
bool ShouldRemoveLimitedManualAccess(const ostrel::DataProtectionAttributes& role_default, const Config& config) {
  return role_default.default_product_id() == kManualAccessProductID &&
         ProcessingPurposeMutable(config) == std::vector<int>{PP::LIMITED_MANUAL_ACCESS} &&
         config.origin_product_id() != kManualAccessProductID && config.origin_product_id_source() != Config::ENV_ROLE_DEFAULT &&
         config.processing_purpose_source() == Config::ENV_ROLE_DEFAULT;
}

void RemoveLimitedManualAccess(Config& config) {
  auto& purposes = *config.mutable_processing_purpose();
  // std::remove only moves the kept values to the front; Truncate then cuts off the leftover tail.
  purposes.Truncate(static_cast<int>(std::remove(purposes.begin(), purposes.end(), PP::LIMITED_MANUAL_ACCESS) - purposes.begin()));
  auto& approved = *config.mutable_approved_processing_purposes();
  // Goes backwards, so that deleting an element does not shift the ones still to be visited.
  for (int i = approved.size() - 1; i >= 0; --i) {
    if (approved.Get(i).processing_purpose() == PP::LIMITED_MANUAL_ACCESS) approved.DeleteSubrange(i, 1);
  }
  // A source without any purposes would describe nothing, but while either list still has an entry
  // the source must stay.
  if (purposes.empty() && approved.empty()) config.clear_processing_purpose_source();
}

void ApplyCorpToolDefault(Config& config) {
  // A product id from any configured source wins over the corporate default.
  if (!IsCorpTool() || config.has_origin_product_id()) return;
  SetOriginProductID(kCorpToolProductID, Config::INTRINSIC, config);
  // Adds to the approved list when that one is in use, so that the purposes are not split over the
  // two lists.
  if (!config.approved_processing_purposes().empty()) {
    config.add_approved_processing_purposes()->set_processing_purpose(PP::LIMITED_MANUAL_ACCESS);
  } else {
    config.add_processing_purpose(PP::LIMITED_MANUAL_ACCESS);
  }
  // Keeps the source of an earlier step; INTRINSIC is recorded just when no other source has
  // contributed.
  if (!config.has_source()) config.set_source(Config::INTRINSIC);
}

}  // namespace

void PrivacyContextDefaultConfigInit() {
  if (base::Error err = PrivacyContextDefaultConfigInitWithError()) {
    base::log::Exitf("Could not initialize PrivacyContext defaults: %s", err.message());
  }
}

base::Error PrivacyContextDefaultConfigInitWithError() {
  // Update() works on a copy, so a build that fails halfway leaves the published configuration as
  // it was.
  const base::status::Status status = DefaultConfigHolder().Update(&BuildDefaultConfig);
  return status.ok() ? base::Error() : status.Err();
}

base::status::Status BuildDefaultConfig(Config& config) {
  if (!EnableDefaultConfigurationOption()->Load()) {
    base::log::V(2).Info("PrivacyContext default attribute configuration disabled.");
    // An OK status with the configuration untouched: being switched off is not an error, and
    // validation and its counters are skipped too.
    return base::status::Status();
  }
  base::log::V(2).Info("PrivacyContext default attribute configuration initialization.");

  ostrel::DataProtectionAttributes role_default;
  // Tells a role default that was read from the empty record that stands in when the variable is
  // unset or unreadable.
  bool role_default_read = false;
  if (const std::string text = base::Getenv(kRoleDefaultVariable); !text.empty()) {
    if (auto record = ParseDataProtectionAttributes(text)) {
      role_default = *std::move(record);
      SetDefaultsFromDataProtectionAttributes(role_default, Config::ENV_ROLE_DEFAULT, config);
      role_default_read = true;
    } else {
      AddInitCounter(Config::ENV_ROLE_DEFAULT, std::nullopt);
      base::log::Errorf("Invalid value from environment variable: %s. Value: %s, Error: %s", kRoleDefaultVariable, text,
                        record.error().message());
    }
  }
  if (const std::string text = base::Getenv(kTechLabelsVariable); !text.empty()) {
    // There are three outcomes: a parse error, a successful parse with nothing to apply, which is
    // passed over silently, and an overlay to apply.
    if (auto overlay = ParseAnnotationsFromTechLabelEnv(text); !overlay) {
      AddInitCounter(Config::ENV_JOB_DEFAULT, std::nullopt);
      base::log::Errorf("Invalid value from environment variable: %s. Value: %s. Error: %s", kTechLabelsVariable, text,
                        overlay.error().message());
    } else if (*overlay) {
      SetDefaultsFromAnnotations(**overlay, Config::ENV_JOB_DEFAULT, config);
    }
  }
  if (const std::string text = base::Getenv(kPortabilityVariable); !text.empty()) {
    const auto record = ParsePrivacyContextPortability(kPortabilityVariable, text);
    if (!record) {
      AddInitCounter(Config::ENV_PRIVACY_CONTEXT_PORTABILITY, std::nullopt);
      // Unlike the two sources above, a bad value here does not let the process go on with a
      // partial configuration.
      base::log::Fatalf("Invalid value from environment variable: %s. Value: %s. Error: %s", kPortabilityVariable, text,
                        record.error().message());
    }
    SetDefaultsFromPrivacyContextPortability(*record, Config::ENV_PRIVACY_CONTEXT_PORTABILITY, config);
  }
  if (const std::string value = DefaultConfigurationOption()->Load(); !value.empty()) {
    const auto record = ParseDataProtectionAttributes(value);
    if (!record) return InvalidFlag(value, record.error().message());
    // A value that parses can still hold malformed break-glass reasons, such as issue_id 0.
    // Checking before the value is applied makes the whole option fail.
    if (base::Error err = ValidateDataProtectionAttributes(*record)) return InvalidFlag(value, err.message());
    SetDefaultsFromDataProtectionAttributes(*record, Config::FLAG_OVERRIDE, config);
  }

  bool removed_manual_access = false;
  // Needs the product id and purposes left by all four sources, so it cannot move up next to the
  // role default.
  if (role_default_read && ShouldRemoveLimitedManualAccess(role_default, config)) {
    RemoveLimitedManualAccess(config);
    removed_manual_access = true;
  }
  // The corporate default would add back the very purpose that was just removed, so at most one of
  // the two steps takes effect.
  if (!removed_manual_access) ApplyCorpToolDefault(config);
  PotentiallySetLaunchGroupOptout(PP::PROVISION_OF_SERVICE_INFRASTRUCTURE, privacy::rollouts::LaunchGroup::POSI_WAVE1,
                                  role_default, config);
  PotentiallySetLaunchGroupOptout(PP::PRODUCT_PERSONALIZATION, privacy::rollouts::LaunchGroup::OPT_IN_PURPOSE_CONSENT_WAVE1,
                                  role_default, config);
  // Comes after the removal and the corporate default, so that it maps the final purposes.
  MapPPv1ToPPv2(config);

  // A failure is logged but still returns OK below, so the configuration is published unless the
  // option makes it fatal.
  if (const std::string failure = ValidateDefaultConfig(config); !failure.empty()) {
    if (DieOnValidationErrorsOption()->Load()) base::log::Fatal(failure);
    base::log::Infof("PrivacyContext default attribute configuration validation failed: %s", failure);
  }
  return base::status::Status();
}

bool IsValidProductID(std::int64_t id) {
  constexpr std::int64_t kMarkerBits = std::int64_t{0xF} << 26;
  // Two ranges pass: 67108864 to 134217727, and the same with bit 30 set, 1140850688 to
  // 1207959551. For example, 134217728 is 2^27, so bits 26 to 29 read 0010 and it fails.
  return id >= 1 && id <= kLargestProductID && (id & kMarkerBits) == (std::int64_t{1} << 26);
}

std::string ValidateDefaultConfig(const Config& config) {
  // Presence is checked first, since an unset id reads as 0 and would be reported as out of range
  // instead of missing.
  if (!config.has_origin_product_id()) {
    AddInitCounter(std::nullopt, privacy::context::VALIDATION_ERROR_NO_PRODUCT_ID);
    return "PrivacyContextDefaultConfig has no origin_product_id.\n";
  }
  if (!IsValidProductID(config.origin_product_id())) {
    AddInitCounter(std::nullopt, privacy::context::VALIDATION_ERROR_PRODUCT_ID_OUT_OF_RANGE);
    return base::Sprintf("PrivacyContextDefaultConfig has invalid origin_product_id: %d\n", config.origin_product_id());
  }
  return "";
}

host::locality::Host::Kind GetHostKind() {
  const auto test_config = TestConfigHolder().Load();
  if (test_config->has_test_mode() && test_config->test_mode()) {
    // In test mode the real host name is not consulted, even if the test configuration names no
    // kind.
    return test_config->has_host_kind() ? test_config->host_kind() : host::locality::Host::UNKNOWN;
  }
  const std::string name = host::hostnameinit::Hostname();
  if (name.empty()) {
    base::log::V(2).Info("Could not get hostname. Error: ", "the host name is unknown");
    return host::locality::Host::UNKNOWN;
  }
  return host::classifyhostname::ClassifyHostname(name);
}

bool IsCorpTool() { return GetHostKind() == host::locality::Host::CORP && base::Getenv("TEST_TMPDIR").empty(); }

}  // namespace privacy::privacycontextdefaults
