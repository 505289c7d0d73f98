// policybreakglassutil: the justification texts of the data-access reasons that break the glass
// on a policy. Each reason is checked against its field's format (privacy/reasons) and written
// as a short text: the field's first slash prefix (else its name), then "/" and the value, or
// the prefix alone for a break-glass statement or an external reason.
//
// Pure functions over descriptors and the given messages; any thread.
#pragma once

#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/repeated_ptr_field.h>

#include "base/result.h"
#include "security/proto/data_access_reason.pb.h"

namespace privacy::policybreakglassutil {

struct BreakGlassReason {
  std::string formatted_justification;
  bool is_valid = false;
};

// One justification per reason, in order; the first reason's format violation (see
// reasons::DetectFormatViolation) fails the whole list. An empty list gives an empty list.
base::Result<std::vector<BreakGlassReason>> CreateValidatedJustifications(
    const google::protobuf::RepeatedPtrField<security::credentials::DataAccessReason>& reasons);

// The justification of one reason, of any message whose fields carry the reason options.
base::Result<BreakGlassReason> CreateValidatedJustification(const google::protobuf::Message& reason);

// The slash prefixes that `field` declares, in order.
std::vector<std::string> GetPrefixes(const google::protobuf::FieldDescriptor& field);

}  // namespace privacy::policybreakglassutil
