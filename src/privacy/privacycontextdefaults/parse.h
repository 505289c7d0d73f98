// The grammars of the default configuration's sources: the role default and option value
// (a DataProtectionAttributes record), the job labels that carry the data-governance
// annotations, and the portable privacy context. Pure functions apart from the log lines named.
#pragma once

#include <optional>
#include <string_view>

#include "base/result.h"
#include "privacy/proto/data_protection_attributes.pb.h"
#include "privacy/proto/privacy_context_portability.pb.h"
#include "privacy/proto/processing_defaults_annotations.pb.h"

namespace privacy::privacycontextdefaults {

// The first form that reads: standard padded base64 of the binary form; "b" and that (logged at
// ERROR: the value was written as a byte-string literal); the text format (nesting up to
// 10,000); the binary form itself (logged at ERROR: deprecated). Else "failed to parse
// DataProtectionAttributes".
base::Result<ostrel::DataProtectionAttributes> ParseDataProtectionAttributes(std::string_view text);

// Standard base64 of a binary ostrel.Labels: the first label whose key is the deployment's
// annotations key with a non-empty text value, decoded from standard base64 as a binary
// annotations overlay; none when no label matches. A decode or read error is returned as is.
base::Result<std::optional<privacy::data_governance::attributes::ProcessingDefaultsAnnotationsOverlay>>
ParseAnnotationsFromTechLabelEnv(std::string_view text);

// Standard base64 of a binary portable privacy context. Errors are logged at ERROR (with the
// variable's name `name` and the text or the decoded bytes) and returned.
base::Result<privacy::context::PrivacyContextPortability> ParsePrivacyContextPortability(std::string_view name,
                                                                                       std::string_view text);

}  // namespace privacy::privacycontextdefaults
