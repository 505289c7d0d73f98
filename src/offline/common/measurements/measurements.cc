#include "offline/common/measurements/measurements.h"

#include <nlohmann/json.hpp>

#include "base/base64/base64.h"
#include "base/format.h"
#include "offline/common/attestutils/attestutils.h"

namespace offline::common::measurements {
namespace {

using attestation::PCR;
using nlohmann::json;

constexpr std::size_t kMinRecords = 8;

// The one record of PCR `index` in `bank`. The document's values must be those that a verified
// quote vouched for: a record chosen by its position could be any resettable PCR extended with
// the expected digests, and of two records with the same index and bank a quote covers only
// the later one's value.
base::Result<const PCR*> MeasuredRecord(std::span<const PCR> pcrs, int index, attestation::Hash bank) {
  const PCR* found = nullptr;
  for (const PCR& pcr : pcrs) {
    if (pcr.Index != index || pcr.DigestAlg != bank) continue;
    if (found != nullptr) {
      return base::Fail(base::Errorf("PCR %d has more than one %s record, %w", index, attestation::HashName(bank),
                                     base::Error(attestutils::kErrStateValidation)));
    }
    found = &pcr;
  }
  if (found == nullptr) {
    return base::Fail(base::Errorf("no %s record of PCR %d, %w", attestation::HashName(bank), index,
                                   base::Error(attestutils::kErrStateValidation)));
  }
  if (!found->quote_verified) {
    return base::Fail(base::Errorf("the %s record of PCR %d is not covered by a verified quote, %w",
                                   attestation::HashName(bank), index,
                                   base::Error(attestutils::kErrStateValidation)));
  }
  return found;
}

// A byte string as the document writes it: Base64, or null when empty.
json ByteString(base::ByteView bytes) {
  if (bytes.empty()) return json(nullptr);
  return json(base::base64::Encode(bytes));
}

// The PEM text of a DER certificate: Base64 lines of 64 characters, each ending in a line feed.
std::string CertificatePem(base::ByteView der) {
  const std::string body = base::base64::Encode(der);
  std::string pem = "-----BEGIN CERTIFICATE-----\n";
  for (std::size_t i = 0; i < body.size(); i += 64) {
    pem += body.substr(i, 64);
    pem += '\n';
  }
  pem += "-----END CERTIFICATE-----\n";
  return pem;
}

// The object's keys as one text, for errors about an object that cannot be written.
std::string KeysText(const json& object) {
  std::string text = "map[";
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (it != object.begin()) text += ' ';
    text += it.key();
  }
  return text + "]";
}

base::Result<std::vector<base::Bytes>> ParseList(const std::string& key, const json& value) {
  std::vector<base::Bytes> list;
  if (value.is_null()) return list;
  if (!value.is_array()) return base::Fail(base::Errorf("value of %q is not a list", key));
  for (const json& element : value) {
    if (element.is_null()) {
      list.emplace_back();
      continue;
    }
    if (!element.is_string()) return base::Fail(base::Errorf("value of %q holds a non-string element", key));
    auto bytes = base::base64::Decode(element.get_ref<const std::string&>());
    if (!bytes) return base::Fail(base::Errorf("value of %q: %v", key, bytes.error()));
    list.push_back(*std::move(bytes));
  }
  return list;
}

}  // namespace

base::Result<std::string> FormatMeasurements(base::ByteView ek, std::span<const PCR> pcrs,
                                             const attestation::SecurebootState* state) {
  if (pcrs.size() < kMinRecords) {
    return base::Fail(base::Errorf("measurements need at least %d PCR records, got %d",
                                   static_cast<int>(kMinRecords), static_cast<int>(pcrs.size())));
  }
  const attestation::Hash bank = pcrs.front().DigestAlg;
  json object = json::object();
  object["ek"] = json::array({ByteString(ek)});
  for (int index : {0, 4, 7}) {
    auto record = MeasuredRecord(pcrs, index, bank);
    if (!record) return base::Fail(record.error());
    object["pcr" + std::to_string(index)] = json::array({ByteString((*record)->Digest)});
  }
  if (state != nullptr && state->Enabled) {
    if (state->PermittedKeys.empty()) return base::Fail(base::Errorf("secure boot permitted keys are not present"));
    json keys = json::array();
    for (const crypto::Certificate& cert : state->PermittedKeys) {
      const std::string pem = CertificatePem(cert.Der());
      keys.push_back(ByteString(base::ByteView(reinterpret_cast<const std::uint8_t*>(pem.data()), pem.size())));
    }
    object["permittedKeys"] = std::move(keys);
  }
  try {
    return object.dump();
  } catch (const json::exception& e) {
    return base::Fail(base::Errorf("marshing measurements %q: %v", KeysText(object), e.what()));
  }
}

base::Result<Measurements> ParseMeasurements(std::string_view document) {
  json object;
  try {
    object = json::parse(document);
  } catch (const json::exception& e) {
    return base::Fail(base::Errorf("%s", e.what()));
  }
  if (!object.is_object()) return base::Fail(base::Errorf("measurements are not a JSON object"));
  Measurements measurements;
  for (auto it = object.begin(); it != object.end(); ++it) {
    auto list = ParseList(it.key(), it.value());
    if (!list) return base::Fail(list.error());
    measurements.emplace(it.key(), *std::move(list));
  }
  return measurements;
}

}  // namespace offline::common::measurements
