/*
 * Looks the code up in an internal name table; without a row, 0x13 prints as
 * EventType(0x00000013).
 */
#include "attestation/event_type.h"

#include "attestation/internal/event_type.h"
#include "base/format.h"

namespace attestation {

std::string EventType::String() const {
  const internal::EventTypeNames* row = internal::FindEventType(value);
  return row ? std::string(row->tcg_name) : base::Sprintf("EventType(0x%08x)", value);
}

}  // namespace attestation
