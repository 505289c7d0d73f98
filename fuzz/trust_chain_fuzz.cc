// Feeds arbitrary bytes to the trust-chain splitter of the X.509 subject-token source and parses
// every piece it gives: each piece is the certificate begin line, a line feed and a non-empty
// text without white space at its ends or a further begin line, and there is at most one piece
// more than the input has begin lines.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cloud/auth/credentials/externalaccount/x509_chain.h"

namespace x509internal = cloud::auth::credentials::externalaccount::x509internal;

namespace {

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t begins = 0;
  for (std::size_t at = text.find(kBegin); at != std::string_view::npos; at = text.find(kBegin, at + kBegin.size())) ++begins;
  const auto pieces = x509internal::SplitTrustChain(text);
  if (pieces.size() > begins + 1) std::abort();
  for (const std::string& piece : pieces) {
    const std::string_view p(piece);
    if (!p.starts_with(kBegin) || p.size() <= kBegin.size() + 1 || p[kBegin.size()] != '\n') std::abort();
    const std::string_view body = p.substr(kBegin.size() + 1);
    if (IsSpace(body.front()) || IsSpace(body.back()) || body.find(kBegin) != std::string_view::npos) std::abort();
    if (auto c = x509internal::parseCertificate(piece); c && c->Der().empty()) std::abort();
  }
  (void)x509internal::parseCertificate(text);
  return 0;
}
