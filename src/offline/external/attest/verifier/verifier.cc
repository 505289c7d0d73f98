/*
 * Turns the appliance's attestation answer into a credential-activation request with its secret
 * held apart, and separately draws the nonce for the state request. No state is kept between
 * calls: inputs come as arguments and failures return as error values. In GenerateChallenge the
 * checks run from presence to endorsement key to Generate, so the first fault met decides the
 * error text.
 */
#include "offline/external/attest/verifier/verifier.h"

#include <string>

#include "attestation/activation.h"
#include "base/format.h"
#include "crypto/random.h"

namespace offline::external::attest::verifier {

namespace {

// Copies the whole iterator range, so zero bytes inside binary data are kept.
std::string Text(const base::Bytes& b) { return std::string(b.begin(), b.end()); }

}  // namespace

base::Result<Challenge> GenerateChallenge(const proto::pb::AttestationDataResponse* data) {
  if (data == nullptr) return base::Fail(base::Error("attestationData is nil"));
  // Only presence is tested here; a submessage that is set but empty passes on and is refused by
  // Generate.
  if (!data->has_activation_parameters()) {
    return base::Fail(base::Error("attestationData.GetActivationParameters() is nil"));
  }
  auto ek = ParseEKPub(base::ToBytes(data->ek_public()));
  if (!ek) return base::Fail(base::Errorf("parsing endorsement key: %v", ek.error()));
  const proto::pb::ActivationParameters& ap = data->activation_parameters();
  attestation::ActivationParameters params{
      .EndorsementKey = std::move(*ek),
      .AttestationKey = {.AkPublic = base::ToBytes(ap.ak_public()),
                         .TcsdFormat = ap.tcsd_format(),
                         .CreationData = base::ToBytes(ap.creation_data()),
                         .CreationCertify = base::ToBytes(ap.creation_certify()),
                         .CreationCertifySig = base::ToBytes(ap.creation_certify_sig())},
      .Random = {},
  };
  auto generated = params.Generate();
  if (!generated) return base::Fail(base::Errorf("generating credential activation challenge: %v", generated.error()));
  Challenge out;
  // The pair's first half stays with the caller for comparison with the TPM's answer; only the
  // second half enters the request.
  out.secret = std::move(generated->first);
  out.request.mutable_encrypted_credential()->set_credential(Text(generated->second.Credential));
  out.request.mutable_encrypted_credential()->set_secret(Text(generated->second.Secret));
  return out;
}

base::Result<proto::pb::StateInformationRequest> GenerateNonce() {
  auto nonce = crypto::RandomBytes(kNonceSize);
  if (!nonce) return base::Fail(base::Errorf("failed to generate nonce, error: %v", nonce.error()));
  proto::pb::StateInformationRequest req;
  // The request holds the only copy handed back, so the caller must keep these bytes for
  // ValidateStateInfo to check the quotes against.
  req.set_nonce(std::string(nonce->begin(), nonce->end()));
  return req;
}

base::Result<crypto::PublicKey> ParseEKPub(base::ByteView der) { return crypto::PublicKey::ParsePkcs1(der); }

}  // namespace offline::external::attest::verifier
