/*
 * Names the flow-control units, builds delegated peers and renders certificate digests. Delegation
 * takes two steps: MakeDelegatedPeer stores a snapshot of the delegating peer in PrimaryPeer, and
 * LegacyPopulateDelegatedFields can later copy the location, job and host fields out of that
 * snapshot.
 */
#include "rpc/rpctypes/rpctypes.h"

#include "base/base64/base64.h"
#include "base/status/status.h"

namespace rpc::rpctypes {

std::string TokenUnitString(TokenUnit unit) {
  switch (unit) {
    case kTokenMessage: return "MESSAGE";
    case kTokenByte: return "BYTE";
    case kTokenByteGrace: return "BYTEGRACE";
    default: return "UNKNOWN";
  }
}

base::Result<Peer> Peer::MakeDelegatedPeer(std::string user, std::int64_t user_id) const {
  // A set PrimaryPeer marks a delegated peer, so delegation chains are never deeper than one
  // level.
  if (PrimaryPeer != nullptr) {
    return base::Fail(base::Error("cannot create delegated peer from a peer that is itself delegated"));
  }
  Peer delegated;
  delegated.User = std::move(user);
  delegated.UserUlmiraID = user_id;
  delegated.PrimaryRole = PrimaryRole;
  delegated.PrimaryRoleUlmiraID = PrimaryRoleUlmiraID;
  // Being a copy, the snapshot does not follow later assignments to this peer's fields.
  delegated.PrimaryPeer = std::make_shared<const Peer>(*this);
  return delegated;
}

base::Error Peer::LegacyPopulateDelegatedFields() {
  if (PrimaryPeer == nullptr) {
    return base::status::Error(base::status::kFailedPrecondition,
                               "LegacyPopulateDelegatedFields must be called on a delegated peer");
  }
  // User, the role fields and SecurityRealm are not copied, so the delegated identity stays as
  // MakeDelegatedPeer set it.
  const Peer& primary = *PrimaryPeer;
  Path = primary.Path;
  OstrelCell = primary.OstrelCell;
  PhysicalOstrelCell = primary.PhysicalOstrelCell;
  IsOstrelJob = primary.IsOstrelJob;
  Task = primary.Task;
  Job = primary.Job;
  AuthenticatedHost = primary.AuthenticatedHost;
  UnauthenticatedHost = primary.UnauthenticatedHost;
  SecurityTags = primary.SecurityTags;
  InstanceInfo = primary.InstanceInfo;
  return {};
}

std::string Peer::CertFingerprint() const {
  if (!MachineCertificateDigest ||
      MachineCertificateDigest->algorithm != MachineCertDigest::Algorithm::kSHA256) {
    return {};
  }
  return base::base64::Encode(MachineCertificateDigest->value, base::base64::Alphabet::kStandard, false);
}

}  // namespace rpc::rpctypes
