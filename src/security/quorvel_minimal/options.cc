/*
 * Keeps the partner-domain option in one process-wide cell, which Init() registers with the flag
 * library and PartnerDomainsOption() hands out for reading, whether or not Init() has run.
 */
#include "security/quorvel_minimal/options.h"

#include <mutex>
#include <string_view>

#include "base/flag/flag.h"

namespace security::quorvel_minimal {
namespace {

constexpr std::string_view kDeclarer = "halvane3/security/quorvel_minimal.init";

base::flag::Cell<bool>* PartnerDomainsCell() {
  static auto* cell = new base::flag::Cell<bool>(false);
  return cell;
}

}  // namespace

void Init() {
  static std::once_flag once;
  // Concurrent callers wait here until the single registration is finished.
  std::call_once(once, [] {
    base::flag::BoolVar(PartnerDomainsCell(), kDeclarer, "quorvel_partner_domains", false,
                        "Enables support for login tickets of domains other than the primary corporate "
                        "domain and its subdomains.");
  });
}

const base::flag::Cell<bool>* PartnerDomainsOption() { return PartnerDomainsCell(); }

}  // namespace security::quorvel_minimal
