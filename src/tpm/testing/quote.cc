/*
 * Builds a tpm2_quote command line, runs it on the software TPM and reads back the attestation and
 * signature it wrote. The key must already be there, made by CreateAttestationKey on the same TPM.
 * Reusing a stem makes a later quote write to the same paths.
 */
#include "tpm/testing/quote.h"

#include "base/format.h"

namespace tpm::testing {

// Must spell the same name as the context file that CreateAttestationKey saves, such as
// ak_rsa.ctx.
std::string AttestationKeyContext(const SoftwareTpm& tpm, KeyKind kind) {
  return tpm.Path("ak_" + std::string(KeyKindName(kind)) + ".ctx");
}

std::string PcrSelection(std::string_view bank, std::span<const int> pcrs) {
  std::string out(bank);
  out += ':';
  for (std::size_t i = 0; i < pcrs.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(pcrs[i]);
  }
  return out;
}

base::Result<QuoteFiles> MakeQuote(SoftwareTpm& tpm, const std::string& key_context,
                                   std::string_view bank, std::span<const int> pcrs,
                                   base::ByteView nonce, std::string_view stem,
                                   std::string_view scheme) {
  QuoteFiles q;
  q.attest_path = tpm.Path(std::string(stem) + ".attest");
  q.signature_path = tpm.Path(std::string(stem) + ".sig");
  std::vector<std::string> argv = {"tpm2_quote", "-Q", "-c", key_context, "-l",
                                   PcrSelection(bank, pcrs), "-q", base::HexEncode(nonce), "-m",
                                   q.attest_path, "-s", q.signature_path, "-g", "sha256"};
  // With no scheme the option is left out altogether, so the key's own scheme decides.
  if (!scheme.empty()) argv.push_back("--scheme=" + std::string(scheme));
  if (base::Error err = tpm.Tool(argv)) {
    return base::Fail(err);
  }
  auto attest = tpm.ReadFile(std::string(stem) + ".attest");
  if (!attest) return base::Fail(attest.error());
  auto sig = tpm.ReadFile(std::string(stem) + ".sig");
  if (!sig) return base::Fail(sig.error());
  q.attest = std::move(*attest);
  q.signature = std::move(*sig);
  return q;
}

}  // namespace tpm::testing
