/*
 * Builds the JSON by plain concatenation: Base64 text needs no escaping, and the keys are fixed
 * literals. Certificates are turned into PEM first and then encoded again like the other values,
 * so their DER bytes end up in Base64 twice.
 */
#include "testing/appliance/measurement_document.h"

#include "base/base64/base64.h"

namespace appliance {
namespace {

// "key":["b64",...]
std::string Entry(std::string_view key, const std::vector<base::ByteView>& values) {
  std::string out = "\"" + std::string(key) + "\":[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ',';
    out += '"' + base::base64::Encode(values[i]) + '"';
  }
  return out + "]";
}

}  // namespace

std::string CertificatePem(base::ByteView der) {
  const std::string body = base::base64::Encode(der);
  std::string pem = "-----BEGIN CERTIFICATE-----\n";
  // A body of 100 characters gives lines of 64 and 36.
  for (std::size_t i = 0; i < body.size(); i += 64) pem += body.substr(i, 64) + "\n";
  return pem + "-----END CERTIFICATE-----\n";
}

std::string MeasurementDocument(const ReferenceMeasurements& m) {
  std::string out = "{" + Entry("ek", {m.ek}) + "," + Entry("pcr0", {m.pcr0}) + "," + Entry("pcr4", {m.pcr4}) + "," +
                    Entry("pcr7", {m.pcr7});
  if (!m.permitted_keys.empty()) {
    std::vector<std::string> pems;
    for (const base::Bytes& cert : m.permitted_keys) pems.push_back(CertificatePem(cert));
    // These are views into the strings of `pems`, so `pems` must be complete before the first is
    // taken.
    std::vector<base::ByteView> values;
    for (const std::string& pem : pems) values.push_back(base::AsBytes(pem));
    out += "," + Entry("permittedKeys", values);
  }
  return out + "}";
}

}  // namespace appliance
