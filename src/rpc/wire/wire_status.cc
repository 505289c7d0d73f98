/*
 * Translates a call's status to and from the fields of a response header. MarshalStatus picks the
 * fields by the status's space and adds the legacy number; UnmarshalStatus reverses this, trusting
 * an explicit error code first, then an application code, and the legacy number last. The two
 * legacy conversions are lossy, so they serve as a fallback and not as the main record. The rest
 * builds the errors for the mixed legacy stream form around one sentinel.
 */
#include "rpc/wire/wire_status.h"

#include <cstdint>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include "base/format.h"
#include "base/status/space.h"
#include "rpc/proto/rpc.pb.h"

namespace rpc {
namespace {

namespace rs = rpcstatus;
using base::status::Status;

constexpr rs::Legacy kLegacyOK = 0;
// A second number for success. MarshalStatus writes it on request and CodeOfLegacy reads it as OK,
// but LegacyOfCode never returns it.
constexpr rs::Legacy kLegacyOKAsOne = 1;
constexpr rs::Legacy kLegacyDeadlineExceeded = 2;
constexpr rs::Legacy kLegacyClientError = 3;
constexpr rs::Legacy kLegacyServerError = 4;
constexpr rs::Legacy kLegacyUnreachable = 5;
constexpr rs::Legacy kLegacyAppError = 6;
constexpr rs::Legacy kLegacyCancelled = 7;
constexpr rs::Legacy kLegacyStreamBroken = 8;

}  // namespace

// Many codes share one legacy number, so the way back loses detail: kServerDeadlineExceeded
// becomes 2, which CodeOfLegacy reads as kDeadlineExceeded. The exact code survives only in the
// error_code field.
rs::Legacy LegacyOfCode(rs::Code code) {
  switch (code) {
    case rs::kOK:
      return kLegacyOK;
    case rs::kError:
    case rs::kServerError:
    case rs::kRateACLLimited:
    case rs::kRateACLRejected:
    case rs::kEarlyRejected:
    case rs::kLabelACLRejected:
    case rs::kServerPayloadTooLarge:
    case rs::kPerRPCAuthServerError:
    case rs::kRPCRestrictionsViolation:
      return kLegacyServerError;
    case rs::kClientError:
    case rs::kDuplicateRequest:
    case rs::kIncompleteRequest:
    case rs::kNoSuchMethod:
    case rs::kInsufficientSecurity:
    case rs::kCredsPolicyRejected:
    case rs::kFlowControlDenyRetryable:
    case rs::kFlowControlDenyNonretryable:
    case rs::kDependencyBlocked:
    case rs::kInvalidDelegationToken:
    case rs::kClientPayloadTooLarge:
    case rs::kPayloadOverRequestedLimit:
    case rs::kPerRPCAuthClientError:
      return kLegacyClientError;
    case rs::kDeadlineExceeded:
    case rs::kServerDeadlineExceeded:
      return kLegacyDeadlineExceeded;
    case rs::kUnreachable:
      return kLegacyUnreachable;
    case rs::kCancelled:
      return kLegacyCancelled;
    case rs::kStreamBroken:
      return kLegacyStreamBroken;
    default:
      return kLegacyAppError;
  }
}

// UnmarshalStatus takes legacy 6 in an earlier branch, so it never reaches this switch from there;
// here it would fall to the default.
rs::Code CodeOfLegacy(rs::Legacy legacy) {
  switch (legacy) {
    case kLegacyOK:
    case kLegacyOKAsOne:
      return rs::kOK;
    case kLegacyDeadlineExceeded:
      return rs::kDeadlineExceeded;
    case kLegacyClientError:
      return rs::kClientError;
    case kLegacyServerError:
      return rs::kServerError;
    case kLegacyUnreachable:
      return rs::kUnreachable;
    case kLegacyCancelled:
      return rs::kCancelled;
    case kLegacyStreamBroken:
      return rs::kStreamBroken;
    default:
      return rs::kError;
  }
}

rs::Legacy LegacyStatus(const Status& st) {
  if (st.ok()) return kLegacyOK;
  return st.SpaceName() == rs::RPCSpace()->Name() ? LegacyOfCode(st.code()) : kLegacyAppError;
}

void MarshalStatus(RPC_Response* response, const Status& st, bool ok_as_one) {
  response->clear_error_code();
  response->clear_error_detail();
  response->clear_error_payload();
  response->clear_app_code();
  response->clear_status();
  if (!st.ok()) {
    const auto code = static_cast<std::int32_t>(st.code());
    const std::string space = st.SpaceName();
    if (space == rs::RPCSpace()->Name()) {
      // No space name is written for the RPC space, and UnmarshalStatus takes an error code
      // without a name to belong to it.
      response->set_error_code(code);
      response->set_status(static_cast<std::int32_t>(LegacyOfCode(st.code())));
    } else if (space == rs::AppSpace()->Name()) {
      response->set_app_code(code);
      response->set_status(kLegacyAppError);
      response->set_canonical_code(static_cast<std::int32_t>(st.CanonicalCode()));
    } else if (space == rs::ZeroAppSpace()->Name()) {
      // An application code of 0 is what marks this space on the wire. UnmarshalStatus turns it
      // back into code 1, since code 0 would mean success.
      response->set_app_code(0);
      response->set_status(kLegacyAppError);
      response->set_canonical_code(static_cast<std::int32_t>(st.CanonicalCode()));
    } else {
      // The name in error_space lets the receiver find the space again. The copy in app_code goes
      // with legacy status 6; UnmarshalStatus does not look at it when error_code is present.
      response->set_error_code(code);
      response->set_error_space(space);
      response->set_canonical_code(static_cast<std::int32_t>(st.CanonicalCode()));
      response->set_status(kLegacyAppError);
      response->set_app_code(code);
    }
  } else if (ok_as_one) {
    response->set_status(kLegacyOKAsOne);
  }
  // Not the same test as ok(): a status with code 0 and a message is a success but not null, and
  // its message is still sent.
  if (!st.is_null()) {
    if (!st.message().empty()) response->set_error_detail(st.message());
    if (st.message_set() != nullptr) *response->mutable_error_payload() = *st.message_set();
  }
}

Status UnmarshalStatus(const RPC_Response& response) {
  base::status::SpacePtr space;
  rs::Code code = 0;
  // Presence decides here, not the value: an error code of 0 beside a legacy status of 4 reads as
  // success.
  if (response.has_error_code()) {
    code = response.error_code();
    const std::string& name = response.error_space();
    if (name.empty()) {
      space = rs::RPCSpace();
    } else if (name != "generic") {
      space = base::status::FindSpace(name);
      if (space == nullptr) space = base::status::UnknownSpace(name);
    }
  } else if (response.status() == kLegacyAppError || (!response.has_status() && response.has_app_code())) {
    code = response.app_code();
    space = rs::AppSpace();
    if (code == 0) {
      code = 1;
      space = rs::ZeroAppSpace();
    }
  } else {
    code = CodeOfLegacy(response.status());
    space = rs::RPCSpace();
  }
  // Success comes back as the null status, so a detail sent with it is dropped.
  if (code == 0) return Status();
  Status st(space, code, response.has_error_detail() ? response.error_detail() : "");
  if (space != nullptr && response.canonical_code() != 0) st.SetCanonicalCode(response.canonical_code());
  if (response.has_error_payload()) st.SetMessageSet(response.error_payload());
  return st;
}

base::Error LegacyStreamError(std::string_view detail) {
  // The bare sentinel avoids a trailing ": "; the %w form below wraps it, so base::Is matches
  // both.
  if (detail.empty()) return kErrIncompatibleLegacyStream;
  return base::Errorf("%w: %s", kErrIncompatibleLegacyStream, detail);
}

// Looks the two fields up by name through the descriptor, without checking their types.
base::Error MixedResultMessage(const google::protobuf::Message* message) {
  const google::protobuf::Descriptor* type = message != nullptr ? message->GetDescriptor() : nullptr;
  if (type != nullptr && type->FindFieldByName("stream_message") != nullptr &&
      type->FindFieldByName("result_message") != nullptr) {
    return {};
  }
  return LegacyStreamError(base::Sprintf("underlying message must have StreamMessage and ResultMessage fields, got %s",
                                         type != nullptr ? type->full_name() : std::string("<nil>")));
}

}  // namespace rpc
