// The process-wide state of the default privacy configuration: the holder of the configuration
// (empty until the start-up hook builds it), the holder of the test configuration that imposes
// a host kind, and the counters of the build's failures, kept for export as metrics.
//
// Thread-safe: the holders are read without locking (see ConfigHolder); the counter list has a
// mutex of its own.
#pragma once

#include <optional>
#include <vector>

#include "privacy/privacycontextdefaults/config_holder.h"
#include "privacy/proto/privacy_context_default_config.pb.h"

namespace privacy::privacycontextdefaults {

using privacy::context::ConfigValidationErrors;
using privacy::context::PrivacyContextDefaultConfig;
using privacy::context::PrivacyContextDefaultTestConfig;

ConfigHolder<PrivacyContextDefaultConfig>& DefaultConfigHolder();
ConfigHolder<PrivacyContextDefaultTestConfig>& TestConfigHolder();

// The current default configuration; valid for the life of the process.
inline const PrivacyContextDefaultConfig* DefaultConfig() { return DefaultConfigHolder().Load(); }

// One failure of the build: a source whose value did not parse, or a validation error.
struct InitCounter {
  std::optional<PrivacyContextDefaultConfig::Source> failed_parse_source;
  std::optional<ConfigValidationErrors> failed_validation;
};
void AddInitCounter(std::optional<PrivacyContextDefaultConfig::Source> failed_parse_source,
                    std::optional<ConfigValidationErrors> failed_validation);
std::vector<InitCounter> InitCounters();

// For tests: installs a test configuration, and puts both holders back to their empty messages
// and the counter list to empty.
void SetTestConfigForTest(PrivacyContextDefaultTestConfig config);
void ResetForTest();

}  // namespace privacy::privacycontextdefaults
