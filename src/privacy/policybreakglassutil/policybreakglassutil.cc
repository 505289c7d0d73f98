/*
 * Turns a data-access reason into its justification text by reflection, so any message type whose
 * fields carry the reason options works without code of its own. The format check runs first, and
 * everything after it relies on exactly one field being set. The list form applies the single form
 * to each reason.
 */
#include "privacy/policybreakglassutil/policybreakglassutil.h"

#include "base/format.h"
#include "base/log/log.h"
#include "privacy/reasons/reasons.h"

namespace privacy::policybreakglassutil {

using google::protobuf::FieldDescriptor;

std::vector<std::string> GetPrefixes(const FieldDescriptor& field) {
  const auto& prefixes = field.options().GetRepeatedExtension(security::credentials::reason_slash_prefixes);
  return std::vector<std::string>(prefixes.begin(), prefixes.end());
}

base::Result<BreakGlassReason> CreateValidatedJustification(const google::protobuf::Message& reason) {
  if (base::Error err = reasons::DetectFormatViolation(reason)) return base::Fail(err);
  // Exactly one field is set now, and it is an int32, an int64 or a string field.
  std::vector<const FieldDescriptor*> fields;
  // Lists only the fields that are set. Taking the first one needs the check above, since an empty
  // list has no front.
  reason.GetReflection()->ListFields(reason, &fields);
  const FieldDescriptor& field = *fields.front();
  const std::vector<std::string> prefixes = GetPrefixes(field);
  // Later prefixes are not used for the text.
  const std::string prefix = prefixes.empty() ? field.name() : prefixes.front();
  const auto* reflection = reason.GetReflection();
  switch (field.type()) {
    case FieldDescriptor::TYPE_INT32:
      return BreakGlassReason{base::Sprintf("%s/%d", prefix, reflection->GetInt32(reason, &field)), true};
    case FieldDescriptor::TYPE_INT64:
      return BreakGlassReason{base::Sprintf("%s/%d", prefix, reflection->GetInt64(reason, &field)), true};
    case FieldDescriptor::TYPE_STRING:
      // The choice goes by field name. The string value is left out of the text: break_glass
      // 'outage 4711' gives just "break_glass".
      if (field.name() == "external_reason" || field.name() == "break_glass") return BreakGlassReason{prefix, true};
      return BreakGlassReason{prefix + "/" + reflection->GetString(reason, &field), true};
    // Reached only if the format check accepts a field type that has no case here.
    default: {
      const std::string text = base::Sprintf("FormatDataAccessReason doesn't support type %v (for DataAccessReason.%v)",
                                             FieldDescriptor::TypeName(field.type()), field.name());
      base::log::Error(text);
      return base::Fail(base::Error(text));
    }
  }
}

base::Result<std::vector<BreakGlassReason>> CreateValidatedJustifications(
    const google::protobuf::RepeatedPtrField<security::credentials::DataAccessReason>& reasons) {
  std::vector<BreakGlassReason> justifications;
  justifications.reserve(reasons.size());
  for (const auto& reason : reasons) {
    auto justification = CreateValidatedJustification(reason);
    // Justifications already built are dropped, so a caller gets all of them or an error.
    if (!justification) return base::Fail(justification.error());
    justifications.push_back(*std::move(justification));
  }
  return justifications;
}

}  // namespace privacy::policybreakglassutil
