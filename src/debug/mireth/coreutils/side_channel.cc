/*
 * Reads a call's debug state out of its message set, and copies a set's extensions into an RPC
 * payload. RequestMetadata chooses by token format: a raw token is parsed directly, while a legacy
 * one is base64-decoded, parsed and rebuilt by FromLegacy, which may also draw on the debug
 * settings in the same set. The two Set functions differ only in the payload field that they hand
 * to CopyExtensions.
 */
#include <google/protobuf/descriptor.h>
#include <google/protobuf/reflection.h>
#include <google/protobuf/unknown_field_set.h>

#include <charconv>
#include <cstdint>
#include <string_view>

#include "base/base64/base64.h"
#include "base/format.h"
#include "base/log/log.h"
#include "base/status/proto/message_set.pb.h"
#include "debug/mireth/coreutils/coreutils.h"
#include "debug/mireth/proto/debug_settings.pb.h"
#include "debug/mireth/proto/request_extension.pb.h"

namespace debug::mireth::coreutils {
namespace {

using ::frameworks::debug::settings::proto::DebugSettingsExtension;
using ::mireth::RequestExtensionProto;
using ::mireth::core::LegacyRequestMetadata;
using ::mireth::core::ProtoPayload;
using ::mireth::core::TraceOwner;
using ::mireth::core::TracingState;
using google::protobuf::RepeatedPtrField;
using proto2::bridge::MessageSet;

// Shared by both token formats, so a raw and a legacy token that do not parse give the same text.
const base::Error& ErrInvalidWireFormat() {
  static const auto* err = new base::Error("proto: cannot parse invalid wire-format data");
  return *err;
}

// The whole of `text` as hexadecimal digits (either case, no sign or prefix).
base::Result<std::uint64_t> ParseHex(std::string_view text) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  // from_chars stops at the first character that is not a digit, so "0x12" yields 0 with ptr at
  // the x. Comparing ptr with end is what rejects it; empty text is reported through ec.
  auto [ptr, ec] = std::from_chars(text.data(), end, value, 16);
  // Tested before the syntax check, so too many digits followed by other characters count as out
  // of range.
  if (ec == std::errc::result_out_of_range) {
    return base::Fail(base::MakeNumError("ParseUint", std::string(text), base::kErrRange));
  }
  if (ec != std::errc() || ptr != end) {
    return base::Fail(base::MakeNumError("ParseUint", std::string(text), base::kErrSyntax));
  }
  return value;
}

TracingState LegacyState(const LegacyRequestMetadata& legacy) {
  // The numerically largest type decides, whatever the order of the entries: ENABLED together with
  // DISABLED gives DISABLED. A largest value without a case below gives UNSPECIFIED, even when a
  // smaller one has a case.
  int largest = LegacyRequestMetadata::DebugMetadata::UNSPECIFIED;
  for (const auto& m : legacy.debug_metadata()) largest = std::max<int>(largest, m.debug_type());
  switch (largest) {
    case LegacyRequestMetadata::DebugMetadata::MIRETH_ENABLED:
    case LegacyRequestMetadata::DebugMetadata::MIRETH_DETAILED_LOGGING:
      return ::mireth::core::TRACING_STATE_ENABLED;
    case LegacyRequestMetadata::DebugMetadata::MIRETH_DISABLED:
      return ::mireth::core::TRACING_STATE_DISABLED;
    default:
      return ::mireth::core::TRACING_STATE_UNSPECIFIED;
  }
}

base::Result<::mireth::core::RequestMetadata> FromLegacy(const LegacyRequestMetadata& legacy,
                                                         const MessageSet& side_channel) {
  ::mireth::core::RequestMetadata out;
  const auto& identity = legacy.identity();
  std::optional<TraceOwner> owner;
  // ulmira_id wins when both ids are present, and a malformed quendel_id then causes no error.
  if (identity.has_ulmira_id()) {
    owner.emplace().set_ulmira_id(identity.ulmira_id());
  } else if (!identity.quendel_id().empty()) {
    auto id = ParseHex(identity.quendel_id());
    if (!id) return base::Fail(id.error());
    owner.emplace().set_quendel_id(*id);
  }
  // Consent belongs to an owner, so without one the settings are not looked at and cannot make the
  // conversion fail.
  if (owner && side_channel.HasExtension(DebugSettingsExtension::message_set_extension)) {
    const auto& settings = side_channel.GetExtension(DebugSettingsExtension::message_set_extension);
    // Serializing writes unknown fields too, so signed content that this process cannot interpret
    // still reaches the token.
    auto consent = Marshal(settings.signed_settings());
    if (!consent) return base::Fail(consent.error());
    owner->set_user_consent_token(std::move(*consent));
  }
  if (owner) *out.mutable_owner() = std::move(*owner);

  // Created even when the legacy message has no processor_id; the parts that are not set then read
  // as their defaults.
  auto* tracer = out.mutable_tracer_metadata();
  tracer->set_trace_id(legacy.workflow_id());
  tracer->set_span_id(legacy.processor_id().id().low());
  tracer->set_start_time_micro(legacy.processor_id().id().high());
  tracer->set_system(legacy.processor_id().system());
  out.set_state(LegacyState(legacy));
  return out;
}

void CopyExtensions(const MessageSet* set, RepeatedPtrField<ProtoPayload>* into) {
  if (set == nullptr || into == nullptr) return;
  const auto* reflection = set->GetReflection();
  std::vector<const google::protobuf::FieldDescriptor*> fields;
  // Lists only the fields that are set, known extensions included; unknown items are not among
  // them and are handled further down.
  reflection->ListFields(*set, &fields);
  for (const auto* field : fields) {
    if (!field->is_extension() || field->cpp_type() != google::protobuf::FieldDescriptor::CPPTYPE_MESSAGE) continue;
    auto bytes = Marshal(reflection->GetMessage(*set, field));
    if (!bytes) {
      base::log::Errorf("failed to marshal: %v", bytes.error());
      // Payloads already added stay in place, but later extensions and all the unknown items are
      // left out.
      return;
    }
    ProtoPayload* payload = into->Add();
    payload->set_proto_bytes(std::move(*bytes));
    payload->set_ms_extension(field->number());
  }
  // Items whose type this process does not know stay unknown fields: each one's number is its
  // type id and its bytes are the message.
  const auto& unknown = reflection->GetUnknownFields(*set);
  for (int i = 0; i < unknown.field_count(); ++i) {
    const auto& item = unknown.field(i);
    // Only a length-delimited field can hold the bytes of a message.
    if (item.type() != google::protobuf::UnknownField::TYPE_LENGTH_DELIMITED) continue;
    ProtoPayload* payload = into->Add();
    payload->set_proto_bytes(item.length_delimited());
    payload->set_ms_extension(item.number());
  }
}

}  // namespace

base::Result<::mireth::core::RequestMetadata> RequestMetadata(const MessageSet* side_channel) {
  // Presence is what counts here: an extension that is present but empty goes on to the switch
  // with its default token and format.
  if (side_channel == nullptr || !side_channel->HasExtension(RequestExtensionProto::message_set_extension)) {
    return base::Fail(kErrNoRequestMetadata);
  }
  const auto& ext = side_channel->GetExtension(RequestExtensionProto::message_set_extension);
  switch (ext.token_format()) {
    case RequestExtensionProto::TOKEN_FORMAT_RAW: {
      ::mireth::core::RequestMetadata metadata;
      if (!metadata.ParseFromString(ext.token())) return base::Fail(ErrInvalidWireFormat());
      return metadata;
    }
    case RequestExtensionProto::TOKEN_FORMAT_B64_LEGACY: {
      // The last argument refuses padding, so a token that ends in "=" is an error.
      auto bytes = base::base64::Decode(ext.token(), base::base64::Alphabet::kURL, false);
      if (!bytes) return base::Fail(bytes.error());
      LegacyRequestMetadata legacy;
      if (!legacy.ParseFromArray(bytes->data(), static_cast<int>(bytes->size()))) {
        return base::Fail(ErrInvalidWireFormat());
      }
      // The whole side channel goes along because the consent token comes from another extension
      // than the request's.
      return FromLegacy(legacy, *side_channel);
    }
    default:
      return base::Fail(base::Errorf("unsupported token format: %d", ext.token_format()));
  }
}

void SetRequestExtension(const MessageSet* set, ::mireth::core::RPCPayload* payload) {
  // A null payload has no field to take, so null is passed on and CopyExtensions returns at once.
  CopyExtensions(set, payload ? payload->mutable_serialized_request_extension() : nullptr);
}

void SetResponseExtension(const MessageSet* set, ::mireth::core::RPCPayload* payload) {
  CopyExtensions(set, payload ? payload->mutable_serialized_response_extension() : nullptr);
}

}  // namespace debug::mireth::coreutils
