/*
 * Builds the clear copy of a header from allow-lists: it starts with an empty message and copies,
 * through protobuf reflection, the listed fields that the source has. A field on no list stays
 * out, so one newly added to the proto remains hidden until its number is listed here. Stream
 * headers pass through RedactStreamHeader, which keeps two more fields for a request than for a
 * response. The overload on the base Message finds the concrete type and hands over to the typed
 * ones.
 */
#include "rpc/core/redact.h"

#include <initializer_list>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include "base/log/log.h"
#include "rpc/proto/rpc.pb.h"

namespace rpc {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// The fields of each header that travel in the clear; the stream header is redacted on its own.
constexpr std::initializer_list<int> kRequestClearFields = {
    RPC_Request::kTypeFieldNumber,          RPC_Request::kIdFieldNumber,
    RPC_Request::kMethodFieldNumber,        RPC_Request::kDeadlineFieldNumber,
    RPC_Request::kSuppressDupsFieldNumber,  RPC_Request::kTraceMaskFieldNumber,
    RPC_Request::kGlobalIdFieldNumber,      RPC_Request::kDesiredFormatFieldNumber,
    RPC_Request::kSecHeaderFieldNumber,     RPC_Request::kStreamingFieldNumber,
    RPC_Request::kOriginalPayloadSizeFieldNumber, RPC_Request::kCriticalityFieldNumber,
};
// The stream header's number must stay off this list and the request's: CopyPresent would copy
// that submessage whole, with the fields that RedactStreamHeader leaves out.
constexpr std::initializer_list<int> kResponseClearFields = {
    RPC_Response::kTypeFieldNumber,          RPC_Response::kStatusFieldNumber,
    RPC_Response::kIdFieldNumber,            RPC_Response::kAppCodeFieldNumber,
    RPC_Response::kServerElapsedFieldNumber, RPC_Response::kServerIdFieldNumber,
    RPC_Response::kServerStartFieldNumber,   RPC_Response::kPayloadFormatFieldNumber,
    RPC_Response::kSecHeaderFieldNumber,     RPC_Response::kFinalResponseFieldNumber,
    RPC_Response::kErrorCodeFieldNumber,     RPC_Response::kErrorSpaceFieldNumber,
    RPC_Response::kCanonicalCodeFieldNumber, RPC_Response::kOriginalPayloadSizeFieldNumber,
};
// Kept in both directions; a request's stream header adds the list below.
constexpr std::initializer_list<int> kStreamClearFields = {
    StreamHeader::kSequenceFieldNumber,           StreamHeader::kEndOfDataFieldNumber,
    StreamHeader::kEndOfStreamFieldNumber,        StreamHeader::kPureControlMessageFieldNumber,
    StreamHeader::kInitialClientTokensFieldNumber, StreamHeader::kInitialServerTokensFieldNumber,
};
// Kept in a request's stream header only.
constexpr std::initializer_list<int> kRequestStreamClearFields = {
    StreamHeader::kMessageBasedTokensFieldNumber,
    StreamHeader::kTokenUnitFieldNumber,
};

// Copies the singular field `field` of `from` into `to` (messages of one type).
void CopyField(const Message& from, Message* to, const FieldDescriptor* field) {
  // The source's reflection also writes to `to`, which works only because both messages have the
  // same type.
  const Reflection* r = from.GetReflection();
  // Reflection accessors must match the field's C++ type, hence a case for each. Setting a field
  // that tracks presence marks it present even when the value is zero or empty, so an explicit 0
  // stays distinct from an absent field.
  switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      r->SetInt32(to, field, r->GetInt32(from, field));
      break;
    case FieldDescriptor::CPPTYPE_INT64:
      r->SetInt64(to, field, r->GetInt64(from, field));
      break;
    case FieldDescriptor::CPPTYPE_UINT32:
      r->SetUInt32(to, field, r->GetUInt32(from, field));
      break;
    case FieldDescriptor::CPPTYPE_UINT64:
      r->SetUInt64(to, field, r->GetUInt64(from, field));
      break;
    case FieldDescriptor::CPPTYPE_DOUBLE:
      r->SetDouble(to, field, r->GetDouble(from, field));
      break;
    case FieldDescriptor::CPPTYPE_FLOAT:
      r->SetFloat(to, field, r->GetFloat(from, field));
      break;
    case FieldDescriptor::CPPTYPE_BOOL:
      r->SetBool(to, field, r->GetBool(from, field));
      break;
    // Copied by number, with no need for the value's descriptor.
    case FieldDescriptor::CPPTYPE_ENUM:
      r->SetEnumValue(to, field, r->GetEnumValue(from, field));
      break;
    // Covers bytes fields as well as strings; protobuf gives both this C++ type.
    case FieldDescriptor::CPPTYPE_STRING:
      r->SetString(to, field, r->GetString(from, field));
      break;
    case FieldDescriptor::CPPTYPE_MESSAGE:
      // Takes the submessage whole, nested fields included, without filtering. Listing a message
      // field therefore exposes everything in it.
      r->MutableMessage(to, field)->CopyFrom(r->GetMessage(from, field));
      break;
  }
}

// Copies into `to` each field of `numbers` that `from` has.
void CopyPresent(const Message& from, Message* to, std::initializer_list<int> numbers) {
  const Reflection* r = from.GetReflection();
  for (int number : numbers) {
    // The numbers must belong to the type of `from`: an unknown number yields a null descriptor,
    // which HasField cannot take.
    const FieldDescriptor* field = from.GetDescriptor()->FindFieldByNumber(number);
    // HasField accepts singular fields only, so a repeated field cannot go on these lists.
    if (r->HasField(from, field)) CopyField(from, to, field);
  }
}

// `request` tells the direction. For a response the message-based tokens and the token unit are
// dropped even when set.
StreamHeader RedactStreamHeader(const StreamHeader& from, bool request) {
  StreamHeader to;
  CopyPresent(from, &to, kStreamClearFields);
  if (request) CopyPresent(from, &to, kRequestStreamClearFields);
  return to;
}

}  // namespace

RPC_Request RedactHeader(const RPC_Request& header) {
  RPC_Request redacted;
  CopyPresent(header, &redacted, kRequestClearFields);
  // The test comes first because mutable_stream_header() would create a stream header where the
  // source has none. One that is present but holds no listed field still comes out present, as an
  // empty message.
  if (header.has_stream_header()) *redacted.mutable_stream_header() = RedactStreamHeader(header.stream_header(), true);
  return redacted;
}

RPC_Response RedactHeader(const RPC_Response& header) {
  RPC_Response redacted;
  CopyPresent(header, &redacted, kResponseClearFields);
  if (header.has_stream_header()) {
    *redacted.mutable_stream_header() = RedactStreamHeader(header.stream_header(), false);
  }
  return redacted;
}

// The pointer casts give null on a mismatch, so each kind is tried in turn. The inner calls pass
// the concrete type and so pick the typed overloads above instead of calling this one again.
std::unique_ptr<Message> RedactHeader(const Message& header) {
  if (const auto* request = dynamic_cast<const RPC_Request*>(&header)) {
    return std::make_unique<RPC_Request>(RedactHeader(*request));
  }
  if (const auto* response = dynamic_cast<const RPC_Response*>(&header)) {
    return std::make_unique<RPC_Response>(RedactHeader(*response));
  }
  base::log::Fatalf("rpc: unknown header type %s", header.GetTypeName());
}

}  // namespace rpc
