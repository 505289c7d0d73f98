// The RemoteAttestation messages, as generated from remote_attestation.proto.
//
// `pb` names the schema's package inside this one. Messages are ordinary protocol-buffer
// messages: one may be read from several threads, written from one.
#pragma once

#include <string>

#include "ferrovault/offline/external/attest/proto/remote_attestation.pb.h"

namespace offline::external::attest::proto {
namespace pb = ::ferrovault::external::security::attest;

// The enum value's name, or its number in decimal when the schema gives it no name.
inline std::string AttestationResultName(pb::AttestationResult result) {
  const std::string& name = pb::AttestationResult_Name(result);
  return name.empty() ? std::to_string(static_cast<int>(result)) : name;
}

}  // namespace offline::external::attest::proto
