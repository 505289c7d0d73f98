/*
 * Chooses the type by null checks and pointer comparisons in which the first match wins, so the
 * order of the tests is part of the result.
 */
#include "rpc/legacyutil/legacyutil.h"

#include <google/protobuf/descriptor.h>

namespace rpc::legacyutil {

StreamType GetStreamType(const google::protobuf::Descriptor* stream_type,
                         const google::protobuf::Descriptor* result_type,
                         const google::protobuf::Descriptor* mixed_result_type) {
  // Tested before the result type: three null types give 5, not 0.
  if (mixed_result_type == nullptr) return 5;
  if (result_type == nullptr) return 0;
  const bool has_fields = result_type->field_count() > 0;
  if (stream_type != nullptr) {
    // Tested before the mixed type, so three identical types give 3.
    if (result_type == stream_type) return 3;
    if (mixed_result_type == stream_type) return has_fields ? 5 : 2;
    return 4;
  }
  if (result_type == mixed_result_type) return 3;
  return has_fields ? 5 : 2;
}

}  // namespace rpc::legacyutil
