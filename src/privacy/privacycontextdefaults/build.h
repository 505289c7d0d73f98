// The build of the default privacy configuration at start-up: the sources (the role default,
// the job's annotations, the portable privacy context, the option), the limited-manual-access
// correction, the corporate-host default, the conditional launch-group opt-outs and the
// semantic-purpose mapping, then the validation of the product id. Runs on the start-up thread.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/status/status.h"
#include "host/proto/locality.pb.h"
#include "privacy/proto/privacy_context_default_config.pb.h"

namespace privacy::privacycontextdefaults {

// The start-up hook: builds and publishes the configuration; on an error logs "Could not
// initialize PrivacyContext defaults: <error>" and ends the process with status 1.
void PrivacyContextDefaultConfigInit();

// Builds the configuration on a copy of the current one and publishes it, unless the build
// fails (an unreadable option value, or one with malformed break-glass reasons: code 3, "Invalid
// value from flag: <value> Error: <why>"). A configuration that fails validation is published
// all the same. An unreadable portable privacy context, or a failed validation under
// "ddt_defaults_die_on_validation_errors", ends the process.
base::Error PrivacyContextDefaultConfigInitWithError();

// The build step, on the working configuration.
base::status::Status BuildDefaultConfig(privacy::context::PrivacyContextDefaultConfig& config);

// A product id in 1 ... 1,227,438,071 whose bits 26 to 29 read 0001.
bool IsValidProductID(std::int64_t id);

// Empty when the configuration names a valid origin product id; else the failure text
// ("PrivacyContextDefaultConfig has no origin_product_id.\n", "PrivacyContextDefaultConfig has
// invalid origin_product_id: <id>\n"), with a validation counter added.
std::string ValidateDefaultConfig(const privacy::context::PrivacyContextDefaultConfig& config);

// The kind of this host: the test configuration's in test mode, else its host name's.
host::locality::Host::Kind GetHostKind();
// A corporate host, outside a test run (TEST_TMPDIR unset or empty).
bool IsCorpTool();

}  // namespace privacy::privacycontextdefaults
