/*
 * Turns a login ticket string into a LoginTicket after checking its format, domain and signature.
 * ParseLoginTicket settles the options and picks a parser by whether the string holds '|'. Both
 * parsers split the string, decode the fields, fill a local ticket, apply the domain rule and call
 * VerifySignature last. The ticket is returned only after that call succeeds, so a caller never
 * receives fields from an unverified string.
 */
#include "security/quorvel_minimal/login_ticket.h"

#include <cctype>
#include <chrono>
#include <utility>

#include "base/base64/base64.h"
#include "base/flag/parse.h"
#include "base/format.h"
#include "host/deployment/deployment.h"
#include "security/quorvel_minimal/options.h"

namespace security::quorvel_minimal {
namespace {

constexpr std::size_t kTextTicketParts = 12;

// `text` split at `sep` into at most `limit` parts (0: no limit), the last keeping the rest.
std::vector<std::string_view> SplitN(std::string_view text, char sep, std::size_t limit) {
  std::vector<std::string_view> parts;
  // Stops one short of the limit, so the final push_back brings the count to at most `limit`. With
  // limit 2, "a|b|c" gives "a" and "b|c"; empty text gives one empty part.
  while (limit == 0 || parts.size() + 1 < limit) {
    const std::size_t at = text.find(sep);
    if (at == std::string_view::npos) break;
    parts.push_back(text.substr(0, at));
    text.remove_prefix(at + 1);
  }
  parts.push_back(text);
  return parts;
}

// A UTC time of exactly 14 digits: YYYYMMDDhhmmss, a real date of the proleptic Gregorian
// calendar and a time of day up to 23:59:59.
base::Result<TimePoint> ParseTicketTime(std::string_view text) {
  auto refuse = [&](std::string_view why) {
    return base::Fail(base::Errorf("parsing time %q as \"YYYYMMDDhhmmss\": %s", text, why));
  };
  if (text.size() != 14) return refuse("want 14 digits");
  // Signs and spaces are refused here, so num() below sees digits alone. The cast matters because
  // isdigit is undefined for a negative char.
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return refuse("want 14 digits");
  }
  auto num = [&](std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  const std::chrono::year_month_day date{std::chrono::year(num(0, 4)), std::chrono::month(num(4, 2)),
                                         std::chrono::day(num(6, 2))};
  const int hour = num(8, 2), minute = num(10, 2), second = num(12, 2);
  // date.ok() has to come before the conversion to sys_days, which would turn 20230229 into 1
  // March instead of failing.
  if (!date.ok() || hour > 23 || minute > 59 || second > 59) return refuse("field out of range");
  return TimePoint(std::chrono::sys_days(date)) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
         std::chrono::seconds(second);
}

TimePoint FromUnixMillis(std::int64_t ms) { return TimePoint(std::chrono::milliseconds(ms)); }

base::Result<LoginTicket> ParseTextTicket(std::string_view text, const LoginTicketParseOptions& options) {
  // The twelfth part keeps any further '|', which then fails as Base64, so the count is either too
  // small or exactly 12.
  const std::vector<std::string_view> parts = SplitN(text, '|', kTextTicketParts);
  if (parts.size() < kTextTicketParts) {
    return base::Fail(base::Errorf("ill-formatted SSO ticket, wanted 12 parts, got %d", parts.size()));
  }
  // The conversions run before the domain and signature checks, so a ticket with several faults
  // reports the first in this order: version, level, time, signature encoding.
  auto version = base::flag::ParseDecimal(parts[0], 64);
  if (!version) return base::Fail(version.error());
  auto level = base::flag::ParseDecimal(parts[7], 64);
  if (!level) return base::Fail(level.error());
  auto time = ParseTicketTime(parts[4]);
  if (!time) return base::Fail(time.error());
  auto signature = base::base64::Decode(parts[11], base::base64::Alphabet::kStandard, true);
  if (!signature) return base::Fail(signature.error());

  LoginTicket ticket;
  // Empty names are kept: "a:-b:-" gives member "a" and non-members "b" and "", and an empty field
  // gives one member named "".
  for (std::string_view group : SplitN(parts[8], ':', 0)) {
    if (!group.empty() && group.front() == '-') {
      ticket.NonMemberGroups.emplace_back(group.substr(1));
    } else {
      ticket.MemberGroups.emplace_back(group);
    }
  }
  ticket.Email = base::Sprintf("%s@%s", parts[1], parts[2]);
  ticket.Version = static_cast<int>(*version);
  ticket.Service = parts[3];
  ticket.AuthTime = *time;
  ticket.AuthType = parts[5];
  ticket.AuthMethod = parts[6];
  ticket.AuthLevel = *level;
  ticket.Signature = {std::string(parts[9]), std::string(parts[10]), std::move(*signature)};
  // With partner domains enabled User and Domain stay empty, so a partner's "alice" cannot be
  // taken for the primary domain's "alice".
  if (!options.thirdPartyDomainEnabled) {
    if (parts[2] != host::deployment::Get().corporate_primary_domain) {
      return base::Fail(base::Errorf("unsupported 3rd party ticket domain: %s", ticket.Email));
    }
    ticket.User = parts[1];
    ticket.Domain = parts[2];
  }
  // The parts are views into `text`, so the start of field 9 less its separator is the length of
  // fields 0 to 8. In "2|a|b|c|20240131235959|t|m|1|g|ecdsa|k|..." field 9 starts at offset 31, so
  // the first 30 bytes, up to "g", are signed.
  const std::size_t signed_size = static_cast<std::size_t>(parts[9].data() - text.data()) - 1;
  if (base::Error err = VerifySignature(ticket.Signature, base::AsBytes(text.substr(0, signed_size)))) {
    return base::Fail(err);
  }
  return ticket;
}

base::Result<LoginTicket> ParseMessageTicket(std::string_view text, const LoginTicketParseOptions& options) {
  const std::vector<std::string_view> parts = SplitN(text, '.', 0);
  if (parts.size() != 2) {
    return base::Fail(base::Errorf("ill-formatted SSO ticket, wanted 2 parts, got %d", parts.size()));
  }
  auto body = base::base64::Decode(parts[0], base::base64::Alphabet::kURL, false);
  if (!body) return base::Fail(body.error());
  quorvel::ServiceTicket message;
  if (!message.ParseFromArray(body->data(), static_cast<int>(body->size()))) {
    return base::Fail(base::Error("proto: cannot parse invalid wire-format data"));
  }
  auto signature = base::base64::Decode(parts[1], base::base64::Alphabet::kURL, false);
  if (!signature) return base::Fail(signature.error());

  LoginTicket ticket;
  ticket.Version = message.version();
  ticket.UlmiraID = message.ulmira_id();
  ticket.ProdUlmiraID = message.prod_ulmira_id();
  ticket.Service = message.service();
  ticket.AuthLevel = message.auth_level();
  ticket.MemberGroups.assign(message.group_member().begin(), message.group_member().end());
  ticket.NonMemberGroups.assign(message.group_non_member().begin(), message.group_non_member().end());
  ticket.IsForHTTPS = message.is_for_https();
  ticket.SignedAuthnData = message.signed_authn_data();
  ticket.AgentAttributes = message.agent_attributes();
  ticket.AuthTime = FromUnixMillis(message.auth_ts());
  const quorvel::ExtraFields& extra = message.extra();
  ticket.AuthType = extra.auth_type();
  ticket.CertFP = extra.tarq_id();
  ticket.Tags.assign(extra.tags().begin(), extra.tags().end());
  ticket.PasswordExpired = extra.expired_pwd();
  if (extra.has_dusi()) {
    ticket.Dusi = extra.dusi().dusi();
    ticket.DusiObtained = FromUnixMillis(extra.dusi().timestamp_ms());
  }
  // The method here and the signature method below are constants, not values read from the
  // message, so the verifier is given "ecdsa" for each message ticket.
  ticket.AuthMethod = "LDAP";
  ticket.Signature = {"ecdsa", message.key_id(), std::move(*signature)};
  ticket.Email = message.user();
  ticket.CreationDelta = std::chrono::milliseconds(message.creation_delta());
  if (!options.thirdPartyDomainEnabled) {
    // There is no limit on the split, so "bob" gives one part and "a@b@c" three, and both are
    // refused.
    const std::vector<std::string_view> address = SplitN(message.user(), '@', 0);
    if (address.size() != 2) return base::Fail(base::Errorf("wrong email address: %q", message.user()));
    if (address[1] != host::deployment::Get().corporate_primary_domain) {
      return base::Fail(base::Errorf("unsupported 3rd party ticket domain: %s", message.user()));
    }
    ticket.User = address[0];
    ticket.Domain = address[1];
  }
  // Checked over the decoded bytes as received: serialising `message` again need not reproduce
  // them, since protobuf encoding is not canonical.
  if (base::Error err = VerifySignature(ticket.Signature, *body)) return base::Fail(err);
  return ticket;
}

}  // namespace

base::Result<LoginTicket> ParseLoginTicket(std::string_view text, const std::vector<ParseOption>& options) {
  // Read on each call, so a changed option takes effect at the next parse. The callbacks then run
  // in order and may override it either way.
  LoginTicketParseOptions parse_options{.thirdPartyDomainEnabled = PartnerDomainsOption()->Load()};
  for (const ParseOption& option : options) option(parse_options);
  // '|' is neither a URL-safe Base64 character nor the '.' separator, so no well-formed message
  // ticket holds it.
  if (text.find('|') != std::string_view::npos) return ParseTextTicket(text, parse_options);
  return ParseMessageTicket(text, parse_options);
}

}  // namespace security::quorvel_minimal
