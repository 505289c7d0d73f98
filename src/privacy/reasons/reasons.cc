/*
 * Checks that a data access reason has exactly one field set and that its value meets the limits
 * declared in that field's options. DetectFormatViolation lists the set fields by reflection,
 * fetches each one's validator and passes the value to the integer or string check according to
 * its type. The first error ends the check; an empty base::Error means that the reason passed.
 */
#include "privacy/reasons/reasons.h"

#include <string>
#include <vector>

#include <re2/re2.h>

#include "base/format.h"

namespace privacy::reasons {
namespace {

using google::protobuf::FieldDescriptor;

// The fields of `reason` that are set.
std::vector<const FieldDescriptor*> SetFields(const google::protobuf::Message& reason) {
  std::vector<const FieldDescriptor*> fields;
  reason.GetReflection()->ListFields(reason, &fields);
  return fields;
}

base::Error ValidateReason(const google::protobuf::Message& reason, const FieldDescriptor& field,
                           const DataAccessReasonFormatValidator& validator) {
  const auto* reflection = reason.GetReflection();
  // Must precede the switch: protobuf's singular getters abort the process when used on a repeated
  // field.
  if (field.is_repeated()) {
    return base::Errorf("cannot validate access for field %s of type %s(%d)", field.name(), "repeated",
                        static_cast<int>(field.type()));
  }
  switch (field.type()) {
    // Widened to 64 bits, so both integer types share one check.
    case FieldDescriptor::TYPE_INT32: return ValidateInt(reflection->GetInt32(reason, &field), validator);
    case FieldDescriptor::TYPE_INT64: return ValidateInt(reflection->GetInt64(reason, &field), validator);
    case FieldDescriptor::TYPE_STRING: return ValidateString(reflection->GetString(reason, &field), validator);
    default:
      return base::Errorf("cannot validate access for field %s of type %s(%d)", field.name(),
                          FieldDescriptor::TypeName(field.type()), static_cast<int>(field.type()));
  }
}

}  // namespace

std::optional<DataAccessReasonFormatValidator> GetValidator(const FieldDescriptor& field) {
  // GetExtension alone would return a default validator when the option is absent, hiding the
  // difference between no validator and an empty one.
  if (!field.options().HasExtension(security::credentials::reason_format_validator)) return std::nullopt;
  return field.options().GetExtension(security::credentials::reason_format_validator);
}

base::Error DetectFormatViolation(const google::protobuf::Message& reason) {
  const std::vector<const FieldDescriptor*> fields = SetFields(reason);
  for (const FieldDescriptor* field : fields) {
    const auto validator = GetValidator(*field);
    if (!validator) return base::Errorf("field %q has no validator: proto: missing extension", field->name());
    if (base::Error err = ValidateReason(reason, *field, *validator)) return err;
  }
  // Counted after the fields are checked, so a bad value is reported ahead of a wrong count. A
  // message with nothing set skips the loop and fails here with 0 reasons.
  if (fields.size() != 1) {
    return base::Errorf("DataAccessReason has %d reasons (expected 1) for %v", fields.size(), reason.ShortDebugString());
  }
  return base::Error();
}

base::Error ValidateInt(std::int64_t value, const DataAccessReasonFormatValidator& validator) {
  if (!validator.regex().empty()) return base::Error("unexpected `regex` for int reason");
  // Both limits are inclusive and optional: with 10 and 20, the values 10 and 20 pass while 9 and
  // 21 fail. Presence is tested separately, so a limit of 0 still applies.
  if (validator.has_min_value() && validator.min_value().value() > value) {
    return base::Errorf("value %d < lower limit %d", value, validator.min_value().value());
  }
  if (validator.has_max_value() && validator.max_value().value() < value) {
    return base::Errorf("value %d > upper limit %d", value, validator.max_value().value());
  }
  return base::Error();
}

base::Error ValidateString(std::string_view value, const DataAccessReasonFormatValidator& validator) {
  if (validator.has_min_value()) return base::Error("unexpected `min_value` for string reason");
  if (validator.has_max_value()) return base::Error("unexpected `max_value` for string reason");
  // Refused because an empty pattern would match every string.
  if (validator.regex().empty()) return base::Error("empty regex for string field");
  // Quiet stops RE2 from logging a bad pattern; the error goes to the caller instead.
  const RE2 pattern(validator.regex(), RE2::Quiet);
  if (!pattern.ok()) return base::Errorf("regex %q didn't compile: %v", validator.regex(), pattern.error());
  // A match anywhere in the value is enough, so a pattern needs its own anchors to cover the
  // whole: [0-9]+ accepts a1b, ^[0-9]+$ does not.
  if (!RE2::PartialMatch(value, pattern)) return base::Errorf("value %q does not match regex %q", value, validator.regex());
  return base::Error();
}

}  // namespace privacy::reasons
