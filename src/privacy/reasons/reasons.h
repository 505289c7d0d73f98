// reasons: whether a data-access reason has the format its field declares. A reason is a message
// of which exactly one field is set; each field names its format in its field options
// (`reason_format_validator`, security/proto/data_access_reason.proto). Any message whose fields
// carry these options can be checked, not only security.credentials.DataAccessReason.
//
// Pure functions over descriptors and the given message; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include "base/error.h"
#include "security/proto/data_access_reason.pb.h"

namespace privacy::reasons {

using security::credentials::DataAccessReasonFormatValidator;

// Empty when the field that is set satisfies its validator and it is the only one set. Errors:
//   field "<name>" has no validator: proto: missing extension
//   cannot validate access for field <name> of type <kind>(<kind number>)   (neither an int32,
//       an int64 nor a string field)
//   those of ValidateInt and ValidateString
//   DataAccessReason has <n> reasons (expected 1) for <reason in text form>
base::Error DetectFormatViolation(const google::protobuf::Message& reason);

// The validator that `field` declares; none when its options carry none.
std::optional<DataAccessReasonFormatValidator> GetValidator(const google::protobuf::FieldDescriptor& field);

// An integer reason: no regex, and inside the bounds that are present (inclusive). Errors:
// "unexpected `regex` for int reason", "value <v> < lower limit <min>", "value <v> > upper limit
// <max>".
base::Error ValidateInt(std::int64_t value, const DataAccessReasonFormatValidator& validator);

// A string reason: no bounds, and a non-empty regex (RE2 syntax) that compiles and matches
// somewhere in `value`. Errors: "unexpected `min_value` for string reason", "unexpected
// `max_value` for string reason", "empty regex for string field", "regex <q> didn't compile:
// <why>", "value <q> does not match regex <q>".
base::Error ValidateString(std::string_view value, const DataAccessReasonFormatValidator& validator);

}  // namespace privacy::reasons
