// LogBuilder: writes TCG event logs (SHA-1 or crypto-agile layout) for tests and fuzz seeds,
// and keeps the PCR values that extending its events from zero gives, so that a test can
// replay the written log against them or extend the same digests into a TPM.
//
// Test-only; one builder per thread.
#pragma once

#include <cstdint>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "attestation/hash.h"
#include "attestation/pcr.h"
#include "base/bytes.h"

namespace attestation::testing {

// Little-endian writers.
void PutU8(base::Bytes& out, std::uint8_t v);
void PutU16(base::Bytes& out, std::uint16_t v);
void PutU32(base::Bytes& out, std::uint32_t v);
void PutBytes(base::Bytes& out, base::ByteView b);

// A TCG_EfiSpecIdEvent body with these (TPM algorithm id, digest size) banks.
base::Bytes SpecIDEventData(const std::vector<std::pair<std::uint16_t, std::uint16_t>>& algs,
                            std::uint8_t minor = 0, std::uint8_t major = 2, base::ByteView vendor = {});

// A TCG_PCR_EVENT record (SHA-1 layout).
base::Bytes RawEventRecord(std::uint32_t pcr, std::uint32_t type, base::ByteView sha1, base::ByteView data);

class LogBuilder {
 public:
  // A crypto-agile log whose Spec ID event lists `banks`, in order.
  static LogBuilder CryptoAgile(std::vector<Hash> banks);
  // A SHA-1 log.
  static LogBuilder SHA1Log();

  // Appends an event whose digest in every bank is the bank's hash of `data`, and extends the
  // builder's PCR model with it (EV_NO_ACTION events are not extended).
  LogBuilder& Add(std::uint32_t pcr, std::uint32_t type, base::ByteView data);
  LogBuilder& Add(std::uint32_t pcr, std::uint32_t type, std::string_view data) {
    return Add(pcr, type, base::AsBytes(data));
  }
  // Appends an event with these digests (one per bank, in bank order) without extending the model.
  LogBuilder& AddRaw(std::uint32_t pcr, std::uint32_t type, const std::vector<base::Bytes>& digests,
                     base::ByteView data);

  // The log's bytes.
  const base::Bytes& Bytes() const { return log_; }
  // The modelled PCR value of `pcr` in `bank` (zeros when nothing was extended into it).
  base::Bytes PCRValue(std::uint32_t pcr, Hash bank) const;
  // The modelled values of the extended PCRs, every bank of the log, ordered by bank then index.
  std::vector<PCR> PCRs() const;
  const std::vector<Hash>& banks() const { return banks_; }

 private:
  LogBuilder() = default;

  bool agile_ = false;
  std::vector<Hash> banks_;
  base::Bytes log_;
  std::map<std::pair<std::uint32_t, Hash>, base::Bytes> pcrs_;
};

// The TPM algorithm id of a hash.
std::uint16_t AlgorithmOf(Hash hash);

}  // namespace attestation::testing
