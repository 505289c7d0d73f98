// The activation flow's unwrapping through the real key-management client, against the Python
// key-management service over TLS on loopback.
#include "offline/external/attest/client/cloud_kms.h"

#include <grpcpp/security/credentials.h>
#include <gtest/gtest.h>

#include "base/base64/base64.h"
#include "base/testutil/temp_dir.h"
#include "cloud/kms/testing/fake_kms.h"
#include "cloud/testing/local_ca.h"
#include "cloud/transport/internal/grpc_dial.h"
#include "offline/external/attest/client/activation.h"

namespace offline::external::attest::client {
namespace {

namespace option = cloud::transport::option;
constexpr char kKeyPath[] = "projects/p/locations/global/keyRings/r/cryptoKeys/export/cryptoKeyVersions/3";

class CloudKms : public ::testing::Test {
 protected:
  // Makes the key first, since the service takes its private half as a start argument, and dials
  // last, since the endpoint is known only once the service runs. A failed ASSERT_TRUE here is
  // fatal, so gtest skips the test body and a null client_ is not dereferenced.
  void SetUp() override {
    key_ = cloud::kms::testing::MakeRSAKey(dir_.path().string(), "kek");
    auto kms = cloud::kms::testing::FakeKMS::Start({"--key", std::string(kKeyPath) + "=" + key_.private_pem});
    ASSERT_TRUE(kms) << kms.error().message();
    kms_ = std::move(*kms);
    // This process's default roots are the system's, so the test trusts its CA through a dial
    // option, which needs no credentials of the transport's own.
    const std::vector<option::ClientOptionPtr> opts = {
        option::WithEndpoint(kms_->address()), option::WithoutAuthentication(),
        option::WithGRPCDialOption([](cloud::transport::internal::DialConfig& config) {
          grpc::SslCredentialsOptions tls;
          // The handshake then accepts a server certificate only if it chains to this root, which
          // the system's roots would not provide.
          tls.pem_root_certs = cloud::testing::TestCA().ca_pem;
          config.credentials = grpc::SslCredentials(tls);
        })};
    auto client = NewCloudKmsClient(base::Background(), opts);
    ASSERT_TRUE(client) << client.error().message();
    client_ = std::move(*client);
  }

  // Members are destroyed in reverse order: the client goes before the service it is connected to,
  // and the directory given to MakeRSAKey goes last.
  base::testutil::TempDir dir_{"cloud_kms_test"};
  cloud::kms::testing::RSAKeyFiles key_;
  std::unique_ptr<cloud::kms::testing::FakeKMS> kms_;
  std::unique_ptr<KmsClient> client_;
};

TEST_F(CloudKms, DecryptDEKKeysReturnsBothClearKeysInOrder) {
  // The two plaintexts differ in length (32 and 64 bytes) and in content, so swapped results would
  // fail the comparisons below.
  const std::string gocryptfs = "gocryptfs-master-key-32-bytes!!!", dmcrypt = std::string(64, '\x7f');
  WrappedKeys wrapped{.gocryptfs = base::ToBytes(cloud::kms::testing::WrapForKey(key_, gocryptfs)),
                      .dmcrypt = base::ToBytes(cloud::kms::testing::WrapForKey(key_, dmcrypt))};
  auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::seconds(30));
  auto clear = DecryptDEKKeys(ctx, *client_, kKeyPath, wrapped);
  ASSERT_TRUE(clear) << clear.error().message();
  EXPECT_EQ(clear->gocryptfs, base::ToBytes(gocryptfs));
  EXPECT_EQ(clear->dmcrypt, base::ToBytes(dmcrypt));

  // The recorded calls keep their order, so call 0 must carry the gocryptfs key and call 1 the
  // dmcrypt key. Ciphertexts are recorded as base64 text, hence the encoding before each
  // comparison.
  const auto calls = kms_->Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].name, kKeyPath);
  EXPECT_EQ(calls[0].ciphertext, base::base64::Encode(wrapped.gocryptfs));
  EXPECT_EQ(calls[1].name, kKeyPath);
  EXPECT_EQ(calls[1].ciphertext, base::base64::Encode(wrapped.dmcrypt));

  // A second Close gives no error, and a decrypt after it gives an error result although ctx has
  // not been cancelled.
  EXPECT_FALSE(client_->Close());
  EXPECT_FALSE(client_->Close());
  EXPECT_FALSE(client_->AsymmetricDecrypt(ctx, kKeyPath, wrapped.gocryptfs));
}

TEST_F(CloudKms, AFailedUnwrapIsTheCallsErrorAndNoSecondCallIsMade) {
  // Not wrapped for this key: the service answers INVALID_ARGUMENT.
  WrappedKeys wrapped{.gocryptfs = base::ToBytes("not a ciphertext"), .dmcrypt = base::ToBytes("unused")};
  auto clear = DecryptDEKKeys(base::Background(), *client_, kKeyPath, wrapped);
  ASSERT_FALSE(clear);
  EXPECT_NE(clear.error().message().find("decryption failed"), std::string::npos) << clear.error().message();
  // A single recorded call shows that the dmcrypt key was not sent and that INVALID_ARGUMENT was
  // not retried.
  EXPECT_EQ(kms_->Calls().size(), 1u);
}

}  // namespace
}  // namespace offline::external::attest::client
