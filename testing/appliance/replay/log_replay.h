// Replays a binary TCG event log into a software TPM, for the test appliance: the digests the
// log records, as tpm2_eventlog (tpm2-tools) reads them rather than this project's own log
// parser, are extended in log order into the PCR banks that the TPM has.
//
// Test code; one caller per SoftwareTpm at a time.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "tpm/testing/swtpm_fixture.h"

namespace appliance {

// The locality that the log's StartupLocality event (EV_NO_ACTION in PCR 0) says the TPM was
// started at, 0 when the log records none. A TPM that is to replay the log's PCR 0 must be
// started at it (tpm::testing::SoftwareTpm::Start).
base::Result<int> StartupLocality(const std::string& path);

// Extends into `tpm` the digests that the binary event log at `path` records, read
// independently of the tool (tpm2_eventlog's output), in log order, for the banks the TPM has.
// Fails when tpm2_eventlog cannot read the log, when the log extends PCR 0 but the TPM's PCR 0
// is not at the value its start-up locality gives, when the log shares no bank with the TPM, or
// when the TPM refuses an extension.
base::Error ExtendLog(tpm::testing::SoftwareTpm& tpm, const std::string& path);

// Extends `extensions`, tpm2_pcrextend's digest specs ("<pcr>:<bank>=<hex>[,<bank>=<hex>...]"),
// into `tpm` in their order, several to one tpm2_pcrextend run: a run of the tools costs far more
// than an extension. Fails with the first run that the TPM refuses.
base::Error ExtendDigests(tpm::testing::SoftwareTpm& tpm, const std::vector<std::string>& extensions);

}  // namespace appliance
