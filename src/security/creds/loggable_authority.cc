/*
 * Builds the loggable form of an original authority by copying chosen fields one at a time into a
 * new message. A top-level field of the authority that is not named here stays out of the result,
 * so a new one is not logged until code is written for it. The caller's message is only read.
 */
#include "base/log/log.h"
#include "security/creds/creds.h"

namespace security::creds {
namespace {

// Both fields are set even if the source lacks them: an endpoint with service 'S' alone comes out
// with method '' present.
void CopyEndpoint(const credentials::EndpointInfo& from, credentials::EndpointInfo& to) {
  to.set_service(from.service());
  to.set_method(from.method());
}

}  // namespace

credentials::LoggableOriginalAuthority LoggableAuthority(const credentials::OriginalAuthority& authority) {
  credentials::LoggableOriginalAuthority out;
  if (authority.has_system_operation()) *out.mutable_system_operation() = authority.system_operation();
  // An unset originator reads as the default message, so the test is false and nothing is created
  // in the output.
  if (authority.impersonated_originator().has_originator_authentication()) {
    out.mutable_impersonated_originator()->set_originator_authentication(
        authority.impersonated_originator().originator_authentication());
  }
  if (authority.original_authority_end_user_creds().has_credential_origin()) {
    out.set_credential_origin(authority.original_authority_end_user_creds().credential_origin());
  }
  for (const std::string& decision : authority.iam_authority_info()) {
    credentials::LoggableOriginalAuthority::IAMAuthorityInfo info;
    // An entry that does not decode costs only itself; those after it are still tried.
    if (!info.ParseFromString(decision)) {
      base::log::Warningf("Failed to parse IAMAuthorityInfo to LoggableOriginalAuthority_IAMAuthorityInfo.");
      continue;
    }
    *out.add_iam_authority_info() = std::move(info);
  }
  // mutable_ostrel_info() marks the submessage present, so the output has an ostrel_info even when
  // neither field below is set.
  auto* ostrel = out.mutable_ostrel_info();
  if (authority.ostrel_info().has_ostrel_job()) ostrel->set_ostrel_job(authority.ostrel_info().ostrel_job());
  if (authority.ostrel_info().has_ostrel_user()) ostrel->set_ostrel_user(authority.ostrel_info().ostrel_user());
  if (authority.has_outgoing_endpoint_info()) {
    CopyEndpoint(authority.outgoing_endpoint_info(), *out.mutable_outgoing_endpoint_info());
  }
  if (authority.has_incoming_endpoint_info()) {
    CopyEndpoint(authority.incoming_endpoint_info(), *out.mutable_incoming_endpoint_info());
  }
  if (authority.has_forwarding_metadata()) {
    const auto& from = authority.forwarding_metadata();
    auto* to = out.mutable_forwarding_metadata();
    to->set_creation_function(from.creation_function());
    to->set_forwarding_function(from.forwarding_function());
    to->set_language(from.language());
    if (from.has_auto_forwarded()) to->set_auto_forwarded(from.auto_forwarded());
  }
  return out;
}

}  // namespace security::creds
