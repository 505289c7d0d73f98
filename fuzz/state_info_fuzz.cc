// Feeds a state answer to the tool's state check: the quotes verified with an attestation key
// and a nonce, then the event log replayed against the PCR values and the Secure Boot state
// derived. The input carries the key and the nonce in front of the answer:
//   u16 (big-endian) length, the key's TPMT_PUBLIC; u8 length, the nonce;
//   the StateInformationResponse in its wire form.
// The seeds are answers of the test appliance (its own boot and a real firmware log, genuine and
// with the log cut after its Spec ID record) and one with a PCR digest_alg outside the hash table.
#include <cstddef>
#include <cstdint>

#include <google/protobuf/stubs/logging.h>

#include "offline/external/attest/proto/messages.h"
#include "offline/external/attest/verifier/state_info.h"

namespace verifier = offline::external::attest::verifier;

// Protobuf logs every invalid UTF-8 text field it parses; the parse result says enough.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  google::protobuf::SetLogHandler(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t key_size = std::size_t{data[0]} << 8 | data[1];
  std::size_t at = 2;
  if (size - at < key_size + 1) return 0;
  const base::ByteView key(data + at, key_size);
  at += key_size;
  const std::size_t nonce_size = data[at++];
  if (size - at < nonce_size) return 0;
  const base::ByteView nonce(data + at, nonce_size);
  at += nonce_size;

  offline::external::attest::proto::pb::StateInformationResponse res;
  if (!res.ParseFromArray(data + at, static_cast<int>(size - at))) return 0;
  auto platform = verifier::ValidateStateInfo(&res, key, nonce);
  if (!platform) return 0;
  (void)verifier::ValidateBootState(*platform, true);
  return 0;
}
