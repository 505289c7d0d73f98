// Feeds arbitrary text to the corporate login-ticket parser, in both of its forms (a text ticket
// when it holds '|', else a message ticket). The installed verifier accepts every signature, so
// that a well-formed ticket goes all the way through. The first byte, when odd, enables partner
// domains; the rest is the ticket. A ticket is refused or parsed; a parsed one names its user
// by e-mail, and by user and domain (the primary corporate one) only while partner domains are
// not enabled.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "host/deployment/deployment.h"
#include "security/quorvel_minimal/login_ticket.h"
#include "security/quorvel_minimal/verifier.h"

namespace {

namespace qm = security::quorvel_minimal;

class AcceptingVerifier final : public qm::Verifier {
 public:
  base::Error Verify(const qm::TicketSignature&, base::ByteView) const override { return {}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool installed = (qm::SetVerifier(std::make_shared<AcceptingVerifier>()), true);
  (void)installed;
  if (size == 0) return 0;
  const bool partners = (data[0] & 1) != 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<qm::ParseOption> options;
  if (partners) options.push_back([](qm::LoginTicketParseOptions& o) { o.thirdPartyDomainEnabled = true; });
  auto ticket = qm::ParseLoginTicket(text, options);
  if (!ticket) return 0;
  if (partners) {
    if (!ticket->User.empty() || !ticket->Domain.empty()) std::abort();
  } else if (ticket->Domain != host::deployment::Get().corporate_primary_domain ||
             ticket->Email != ticket->User + "@" + ticket->Domain) {
    std::abort();
  }
  return 0;
}
