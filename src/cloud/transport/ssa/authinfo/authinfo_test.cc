/*
 * Checks how a session result is carried over into SSAAuthInfo: a full result, an empty one and a
 * null one. The full case also looks at the serialized context, to show that key material from the
 * session state is left behind.
 */
#include "cloud/transport/ssa/authinfo/authinfo.h"

#include <gtest/gtest.h>

namespace cloud::transport::ssa::authinfo {
namespace {

namespace pb = ::ssa::proto;

TEST(SSAAuthInfoTest, FieldsComeFromTheResultAndItsState) {
  pb::SessionResult result;
  result.set_application_protocol("grpc");
  result.mutable_peer_identity()->set_spiffe_id("spiffe://peer");
  result.mutable_local_identity()->set_hostname("local.example");
  result.set_peer_cert_fingerprint("peer-fp");
  result.set_local_cert_fingerprint("local-fp");
  result.mutable_state()->set_tls_version(pb::TLS1_3);
  // Suite and resumption are set to values other than their defaults, so a field that was not
  // copied would show up below.
  result.mutable_state()->set_tls_ciphersuite(pb::CHACHA20_POLY1305_SHA256);
  result.mutable_state()->set_is_handshake_resumed(true);
  // A recognizable text in a key field, searched for at the end of this test.
  result.mutable_state()->set_in_key("never copied");

  auto info = NewSSAAuthInfo(&result);
  ASSERT_TRUE(info.has_value());
  // The first star opens the Result, the second follows the shared pointer.
  const SSAAuthInfo& a = **info;
  EXPECT_EQ(a.AuthType(), "ssa");
  EXPECT_EQ(a.ApplicationProtocol(), "grpc");
  EXPECT_EQ(a.TLSVersion(), pb::TLS1_3);
  EXPECT_EQ(a.Ciphersuite(), pb::CHACHA20_POLY1305_SHA256);
  ASSERT_NE(a.PeerIdentity(), nullptr);
  EXPECT_EQ(a.PeerIdentity()->spiffe_id(), "spiffe://peer");
  ASSERT_NE(a.LocalIdentity(), nullptr);
  EXPECT_EQ(a.LocalIdentity()->hostname(), "local.example");
  EXPECT_EQ(a.PeerCertFingerprint(), "peer-fp");
  EXPECT_EQ(a.LocalCertFingerprint(), "local-fp");
  EXPECT_TRUE(a.IsHandshakeResumed());
  EXPECT_EQ(a.GetSecurityLevel(), SecurityLevel::kPrivacyAndIntegrity);
  // The keys stay out of what the RPC layer can see.
  EXPECT_EQ(a.ssa_context().SerializeAsString().find("never copied"), std::string::npos);
}

TEST(SSAAuthInfoTest, AbsentStateAndIdentitiesReadAsZeroAndNone) {
  pb::SessionResult result;
  auto info = NewSSAAuthInfo(&result);
  ASSERT_TRUE(info.has_value());
  // Version and suite have no "absent" reading: with no state they come out as the enums' zero
  // values, TLS 1.2 and AES-128-GCM, which look like real answers. Missing identities can be told
  // apart, as null.
  EXPECT_EQ((*info)->TLSVersion(), pb::TLS1_2);
  EXPECT_EQ((*info)->Ciphersuite(), pb::AES_128_GCM_SHA256);
  EXPECT_FALSE((*info)->IsHandshakeResumed());
  EXPECT_EQ((*info)->PeerIdentity(), nullptr);
  EXPECT_EQ((*info)->LocalIdentity(), nullptr);
}

TEST(SSAAuthInfoTest, NullResultIsRefused) {
  auto info = NewSSAAuthInfo(nullptr);
  ASSERT_FALSE(info.has_value());
  EXPECT_EQ(info.error().message(), "NewSsaAuthInfo given nil session result");
}

}  // namespace
}  // namespace cloud::transport::ssa::authinfo
