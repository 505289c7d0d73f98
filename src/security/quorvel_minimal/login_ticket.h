// quorvel_minimal: the corporate login ticket, the proof that an employee authenticated to the
// corporate login service (who, for which service, when, how strongly, in which groups), parsed
// from either of its two forms and checked against the process-wide verifier (verifier.h).
//
//   text form:    twelve '|'-separated fields, version | user | domain | service | time (14 UTC
//                 digits) | type | method | level | groups | signature method | key id |
//                 signature (padded standard Base64); signed bytes: fields 0 to 8
//   message form: <ServiceTicket>.<signature>, both unpadded URL-safe Base64; signed bytes: the
//                 decoded first part
//
// Thread-safe: parsing keeps no state.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "security/proto/service_ticket.pb.h"
#include "security/quorvel_minimal/verifier.h"

namespace security::quorvel_minimal {

using AuthLevel = std::int64_t;
// A ticket's times, in whole milliseconds since 1970: every time the 14-digit text form can name
// (years 0000 to 9999) and every int64 millisecond count of the message form fit.
using TimePoint = std::chrono::sys_time<std::chrono::milliseconds>;

struct LoginTicket {
  int Version = 0;
  std::string User;
  std::int64_t UlmiraID = 0;
  std::int64_t ProdUlmiraID = 0;
  std::string Dusi;
  TimePoint DusiObtained;
  std::string Domain;
  std::string Service;
  TimePoint AuthTime;
  std::string AuthType;
  std::string AuthMethod;
  quorvel_minimal::AuthLevel AuthLevel = 0;
  std::vector<std::string> MemberGroups;
  std::vector<std::string> NonMemberGroups;
  bool IsForHTTPS = false;
  std::string CertFP;
  std::vector<std::int32_t> Tags;
  TicketSignature Signature;
  bool PasswordExpired = false;
  quorvel::SignedAuthenticationData SignedAuthnData;
  std::chrono::milliseconds CreationDelta{0};
  std::string Email;
  quorvel::AgentAttributes AgentAttributes;
};

struct LoginTicketParseOptions {
  bool thirdPartyDomainEnabled = false;
};
using ParseOption = std::function<void(LoginTicketParseOptions&)>;

// The ticket of `text` (a text ticket when it holds '|', else a message ticket) when it is well
// formed, in the primary corporate domain (any domain when "quorvel_partner_domains" or an
// option enables partner domains; then only Email names the user) and its signature verifies.
// Any failure gives no ticket: a format, number, time, Base64 or message error, a domain error,
// or the verifier's (also "No global verifier set"). Options apply in order after the option's
// value. Error texts never hold the ticket's text or signature.
base::Result<LoginTicket> ParseLoginTicket(std::string_view text, const std::vector<ParseOption>& options = {});

}  // namespace security::quorvel_minimal
