// protounknown: a closed (proto2) enumeration field whose wire value the schema does not know
// keeps that value among the message's unknown fields and reads as absent. Code that must fail
// closed on such a value finds it here. Thread-safe for a message nobody changes meanwhile.
#pragma once

#include <cstdint>
#include <optional>

#include <google/protobuf/message.h>

namespace security::protounknown {

// The last unknown varint of field `number` in `message` (the one that wins on the wire), as the
// enumeration's 32-bit value; nullopt when there is none.
std::optional<std::int32_t> UnknownEnumValue(const google::protobuf::Message& message, int number);

}  // namespace security::protounknown
