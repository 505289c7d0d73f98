// TPM quotes made by a software TPM with tpm2-tools: `tpm2_quote` over one PCR bank with a
// nonce, signed by an attestation key that CreateAttestationKey made.
//
// Test code; used by one thread with its SoftwareTpm.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "tpm/testing/attestation_key.h"
#include "tpm/testing/swtpm_fixture.h"

namespace tpm::testing {

// One quote and the files it was written to (for tpm2_checkquote).
struct QuoteFiles {
  base::Bytes attest;         // TPMS_ATTEST
  base::Bytes signature;      // TPMT_SIGNATURE over `attest`
  std::string attest_path;
  std::string signature_path;
};

// The saved context of the attestation key that CreateAttestationKey made for `kind`.
std::string AttestationKeyContext(const SoftwareTpm& tpm, KeyKind kind);

// "sha256:0,1,7": a tpm2-tools PCR selection of one bank.
std::string PcrSelection(std::string_view bank, std::span<const int> pcrs);

// Quotes `pcrs` of `bank` ("sha1", "sha256") with the key whose context is `key_context`,
// qualified by `nonce`, signed with `scheme` ("rsapss"; empty: the key's default); files are
// named after `stem` in the scratch directory.
base::Result<QuoteFiles> MakeQuote(SoftwareTpm& tpm, const std::string& key_context,
                                   std::string_view bank, std::span<const int> pcrs,
                                   base::ByteView nonce, std::string_view stem,
                                   std::string_view scheme = {});

}  // namespace tpm::testing
