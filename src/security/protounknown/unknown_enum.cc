/*
 * Walks a message's unknown fields, obtained by reflection, and returns the last varint with the
 * wanted number.
 */
#include "security/protounknown/unknown_enum.h"

#include <google/protobuf/unknown_field_set.h>

namespace security::protounknown {

std::optional<std::int32_t> UnknownEnumValue(const google::protobuf::Message& message, int number) {
  std::optional<std::int32_t> found;
  const google::protobuf::UnknownFieldSet& unknown = message.GetReflection()->GetUnknownFields(message);
  for (int i = 0; i < unknown.field_count(); ++i) {
    const google::protobuf::UnknownField& field = unknown.field(i);
    if (field.number() == number && field.type() == google::protobuf::UnknownField::TYPE_VARINT) {
      // The loop goes on, so a later entry wins. Keeping the low 32 bits restores negatives:
      // varint 0xFFFFFFFFFFFFFFFF becomes -1.
      found = static_cast<std::int32_t>(field.varint());
    }
  }
  return found;
}

}  // namespace security::protounknown
