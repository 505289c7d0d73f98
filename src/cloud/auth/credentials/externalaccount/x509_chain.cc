/*
 * Turns PEM text into certificates in two steps that callers combine: SplitTrustChain cuts a file
 * at its certificate markers, and parseCertificate decodes one piece.
 */
#include "cloud/auth/credentials/externalaccount/x509_chain.h"

#include <utility>

#include "base/format.h"
#include "crypto/pem.h"

namespace cloud::auth::credentials::externalaccount {
namespace {

constexpr std::string_view kBeginCertificate = "-----BEGIN CERTIFICATE-----";

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

namespace x509internal {

base::Result<crypto::Certificate> parseCertificate(std::string_view data) {
  if (data.empty()) return base::Fail(base::Error("credentials: invalid certificate data: empty input"));
  // Only the first block counts. If a block with another label precedes the certificate, the input
  // is refused and the search does not go on.
  auto block = crypto::FirstPemBlock(data);
  if (!block) return base::Fail(base::Error("credentials: invalid PEM-encoded certificate data: no PEM block found"));
  if (block->label != "CERTIFICATE") {
    return base::Fail(base::Errorf("credentials: invalid PEM-encoded certificate data: expected CERTIFICATE block type, got %s",
                                   block->label));
  }
  auto c = crypto::Certificate::ParseDer(block->der);
  if (!c) return base::Fail(base::Errorf("credentials: failed to parse certificate: %w", c.error()));
  return c;
}

std::vector<std::string> SplitTrustChain(std::string_view text) {
  std::vector<std::string> pieces;
  auto add = [&](std::string_view piece) {
    piece = Trim(piece);
    if (piece.empty()) return;
    // The marker was cut off by the split and the line break after it by Trim, so both are put
    // back to make the piece readable as PEM.
    std::string out(kBeginCertificate);
    out += '\n';
    out += piece;
    pieces.push_back(std::move(out));
  };
  std::size_t at = 0;
  while (true) {
    const std::size_t next = text.find(kBeginCertificate, at);
    // No further marker: the rest is the last piece. Blank text yields no piece, but other text
    // before the first marker does.
    if (next == std::string_view::npos) {
      add(text.substr(at));
      return pieces;
    }
    add(text.substr(at, next - at));
    // Steps past the marker so that the next search cannot find it again.
    at = next + kBeginCertificate.size();
  }
}

}  // namespace x509internal

}  // namespace cloud::auth::credentials::externalaccount
