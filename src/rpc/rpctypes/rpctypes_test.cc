/*
 * Checks peer delegation, the later filling of a delegated peer, the certificate fingerprint and
 * the unit names. The delegation test follows one peer through both steps, so its later
 * expectations depend on the earlier calls.
 */
#include "rpc/rpctypes/rpctypes.h"

#include <gtest/gtest.h>

#include "base/status/errors.h"

namespace rpc::rpctypes {
namespace {

// Uses distinct values so that a field taken from the wrong source shows up. PrimaryPeer stays
// null, which is what allows this peer to delegate.
Peer Primary() {
  Peer p;
  p.Path = "/okad/lc/ostrel/oc/okad/svc/job/3";
  p.OstrelCell = "oc";
  p.PhysicalOstrelCell = "poc";
  p.IsOstrelJob = true;
  p.User = "svc";
  p.UserUlmiraID = 11;
  p.Task = 3;
  p.Job = "job";
  p.AuthenticatedHost = "a.example";
  p.UnauthenticatedHost = "u.example";
  p.PrimaryRole = "role";
  p.PrimaryRoleUlmiraID = 22;
  p.SecurityRealm = "realm";
  p.SecurityTags = {"t1", "t2"};
  return p;
}

TEST(Peer, DelegationAndPopulation) {
  auto delegated = Primary().MakeDelegatedPeer("alice", 33);
  ASSERT_TRUE(delegated);
  EXPECT_EQ(delegated->User, "alice");
  EXPECT_EQ(delegated->UserUlmiraID, 33);
  EXPECT_EQ(delegated->PrimaryRole, "role");
  EXPECT_EQ(delegated->PrimaryRoleUlmiraID, 22);
  ASSERT_NE(delegated->PrimaryPeer, nullptr);
  EXPECT_EQ(delegated->PrimaryPeer->User, "svc");
  EXPECT_EQ(delegated->Path, "");
  EXPECT_EQ(delegated->SecurityRealm, "");

  auto twice = delegated->MakeDelegatedPeer("bob", 44);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message(), "cannot create delegated peer from a peer that is itself delegated");

  // A base::Error tests true when it holds an error, so false means success here. For the Result
  // above, false meant failure.
  ASSERT_FALSE(delegated->LegacyPopulateDelegatedFields());
  EXPECT_EQ(delegated->Path, "/okad/lc/ostrel/oc/okad/svc/job/3");
  EXPECT_EQ(delegated->PhysicalOstrelCell, "poc");
  EXPECT_TRUE(delegated->IsOstrelJob);
  EXPECT_EQ(delegated->Task, 3);
  EXPECT_EQ(delegated->UnauthenticatedHost, "u.example");
  EXPECT_EQ(delegated->SecurityTags, (std::vector<std::string>{"t1", "t2"}));
  EXPECT_EQ(delegated->User, "alice");
  EXPECT_EQ(delegated->SecurityRealm, "");  // not among the copied fields

  // A peer that is not delegated gets the error and keeps its fields.
  Peer plain = Primary();
  base::Error err = plain.LegacyPopulateDelegatedFields();
  EXPECT_EQ(err.message(),
            "generic::failed_precondition: LegacyPopulateDelegatedFields must be called on a delegated peer");
  EXPECT_EQ(base::status::FromError(err).first.code(), base::status::kFailedPrecondition);
  EXPECT_EQ(plain.Path, Primary().Path);
}

TEST(Peer, CertFingerprint) {
  Peer p;
  EXPECT_EQ(p.CertFingerprint(), "");
  // The first three bytes encode to "+/8B", which shows the standard alphabet with its "+" and
  // "/". The single byte left over gives "Ag", where padding would have added "==".
  p.MachineCertificateDigest = MachineCertDigest{{0xfb, 0xff, 0x01, 0x02}, MachineCertDigest::Algorithm::kSHA256};
  EXPECT_EQ(p.CertFingerprint(), "+/8BAg");
  // The value 1 has no enumerator; the cast is still valid because the enum's underlying type is
  // fixed as int.
  p.MachineCertificateDigest->algorithm = static_cast<MachineCertDigest::Algorithm>(1);
  EXPECT_EQ(p.CertFingerprint(), "");
}

TEST(TokenUnit, Text) {
  EXPECT_EQ(TokenUnitString(0), "UNKNOWN");
  EXPECT_EQ(TokenUnitString(1), "MESSAGE");
  EXPECT_EQ(TokenUnitString(2), "BYTE");
  EXPECT_EQ(TokenUnitString(3), "BYTEGRACE");
  EXPECT_EQ(TokenUnitString(4), "UNKNOWN");
}

}  // namespace
}  // namespace rpc::rpctypes
