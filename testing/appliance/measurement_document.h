// The appliance's reference measurements: the JSON document that its maker signs, naming the
// endorsement key of the appliance's TPM, the values of PCRs 0, 4 and 7 that a genuine boot
// leaves, and the certificates Secure Boot permits.
//
// The document is a compact JSON object with its keys in ascending order; each value is a list
// of padded standard Base64 strings:
//   {"ek":[<PKCS #1 DER>],"pcr0":[..],"pcr4":[..],"pcr7":[..],"permittedKeys":[<PEM>,...]}
// "permittedKeys" is left out when `permitted_keys` is empty. Pure function; any thread.
#pragma once

#include <string>
#include <vector>

#include "base/bytes.h"

namespace appliance {

struct ReferenceMeasurements {
  base::Bytes ek;  // DER PKCS #1 RSAPublicKey
  base::Bytes pcr0;
  base::Bytes pcr4;
  base::Bytes pcr7;
  std::vector<base::Bytes> permitted_keys;  // DER certificates, written as PEM text
};

std::string MeasurementDocument(const ReferenceMeasurements& m);

// The PEM text of a DER certificate: "CERTIFICATE" armour, Base64 lines of 64 characters, each
// ending in a line feed.
std::string CertificatePem(base::ByteView der);

}  // namespace appliance
