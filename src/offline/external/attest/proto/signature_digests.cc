/*
 * Turns a whole SignatureData answer into digests one artefact at a time, freeing each before the
 * next is hashed.
 */
#include "offline/external/attest/proto/signature_digests.h"

#include <string>

#include "crypto/digest.h"

namespace offline::external::attest::proto {
namespace {

// The digest of `field`, whose bytes are released.
base::Bytes Take(std::string* field) {
  base::Bytes digest = crypto::Digest(
      crypto::Hash::kSha256, {reinterpret_cast<const std::uint8_t*>(field->data()), field->size()});
  // Swapping with a temporary gives up the buffer itself; clear() may keep its capacity allocated.
  std::string().swap(*field);
  return digest;
}

}  // namespace

SignatureDigests DigestSignatureData(pb::SignatureDataResponse message) {
  SignatureDigests out;
  out.bom_measurements = Take(message.mutable_bom_measurements());
  out.fv_bin = Take(message.mutable_fv_bin());
  out.cmek = Take(message.mutable_cmek());
  out.reboot_service = Take(message.mutable_reboot_service());
  out.fv_containers = Take(message.mutable_fv_containers());
  // Moved last, since the calls above still read and empty its fields.
  out.message = std::move(message);
  return out;
}

}  // namespace offline::external::attest::proto
