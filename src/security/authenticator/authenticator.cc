/*
 * Builds the loggable form of an authenticator by copying chosen fields one at a time, so a field
 * added to the source message stays out of the log until someone copies it here. The type selects
 * which part is filled; a login ticket is the one kind that is parsed first, to log whom it names.
 */
#include "security/authenticator/authenticator.h"

#include "security/quorvel_minimal/login_ticket.h"

namespace security::authenticator {
namespace {

using credentials::AuthenticatorProto;
using credentials::LoggableAuthenticatorProto;

void LogTicket(const std::string& text, credentials::LoggableInternalSsoTicket& out) {
  auto ticket = quorvel_minimal::ParseLoginTicket(text);
  out.set_parsable(ticket.has_value());
  // A ticket that does not parse leaves only parsable = false; none of its text is copied.
  if (!ticket) return;
  out.set_user(ticket->User);
  out.set_domain(ticket->Domain);
  out.set_service_name(ticket->Service);
  out.set_last_auth_time_ms(ticket->AuthTime.time_since_epoch().count());
  out.set_auth_type(ticket->AuthType);
  out.set_auth_level(ticket->AuthLevel);
  for (const std::string& group : ticket->MemberGroups) out.add_member_group(group);
}

}  // namespace

LoggableAuthenticatorProto LoggableProto(const AuthenticatorProto& authenticator) {
  LoggableAuthenticatorProto out;
  // Copied only when set, so that an absent type stays absent in the log.
  if (authenticator.has_type()) out.set_type(authenticator.type());
  switch (authenticator.type()) {
    case credentials::ULMIRA_SERVICE_COOKIE: {
      const auto& cookie = authenticator.ulmira_service_cookie();
      auto* logged = out.mutable_loggable_ulmira_service_cookie();
      if (cookie.has_service_id()) logged->set_service_id(cookie.service_id());
      if (cookie.has_ulmira_user_id()) logged->set_ulmira_user_id(cookie.ulmira_user_id());
      break;
    }
    case credentials::ULMIRA_SID_COOKIE:
      if (authenticator.ulmira_sid_cookie().has_ulmira_user_id()) {
        out.mutable_loggable_ulmira_sid_cookie()->set_ulmira_user_id(authenticator.ulmira_sid_cookie().ulmira_user_id());
      }
      break;
    case credentials::VELSUB_TOKEN: {
      auto* logged = out.mutable_loggable_velsub_request();
      if (authenticator.velsub_request().has_http_method()) {
        logged->set_http_method(authenticator.velsub_request().http_method());
      }
      break;
    }
    case credentials::INTERNAL_SSO_TICKET:
      LogTicket(authenticator.internal_sso_ticket().internal_sso_ticket(),
                *out.mutable_loggable_internal_sso_ticket());
      break;
    case credentials::DATA_ACCESS_TOKEN:
      // Called for its effect: it makes an empty submessage present, which records the kind and
      // nothing of the token.
      out.mutable_loggable_data_access_token();
      break;
    case credentials::SIMPLE_SECRET:
      // Only the label's type is taken, not the secret beside it.
      out.mutable_loggable_simple_secret()->mutable_label()->set_type(authenticator.simple_secret().label().type());
      break;
    // Other kinds are logged by their type alone.
    default:
      break;
  }
  return out;
}

}  // namespace security::authenticator
