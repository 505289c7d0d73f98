/*
 * Adapts the cloud key-management library to the tool's KmsClient interface. The factory opens a
 * library client and passes it to a wrapper that owns it and sends each decrypt with the same
 * attempt time-out and attempt limit. Once closed, the wrapper refuses further decrypts.
 */
#include "offline/external/attest/client/cloud_kms.h"

#include <string>
#include <utility>
#include <vector>

#include "cloud/kms/client.h"
#include "crypto/wipe.h"

namespace offline::external::attest::client {
namespace {

class CloudKmsClient final : public KmsClient {
 public:
  CloudKmsClient(std::unique_ptr<cloud::kms::KeyManagementClient> client, base::Duration attempt_timeout)
      : client_(std::move(client)),
        attempts_{cloud::transport::hurm::WithAttemptTimeout(attempt_timeout, "the key-management service"),
                  cloud::transport::hurm::WithMaxAttempts(kKmsAttempts)} {}
  // Does nothing after an explicit Close(). An error is dropped here, as a destructor cannot
  // return it; callers who need it must close first.
  ~CloudKmsClient() override { std::ignore = Close(); }

  base::Result<base::Bytes> AsymmetricDecrypt(const base::ContextPtr& ctx, const std::string& name,
                                              base::ByteView ciphertext) override {
    if (client_ == nullptr) return base::Fail(base::Error("the key-management client is closed"));
    cloud::kms::pb::AsymmetricDecryptRequest request;
    request.set_name(name);
    request.set_ciphertext(std::string(base::AsString(ciphertext)));
    auto response = client_->AsymmetricDecrypt(ctx, request, attempts_);
    if (!response) return base::Fail(response.error());
    std::string* plaintext = response->mutable_plaintext();
    // Copy first, then wipe: the response would otherwise leave a second clear key in freed
    // memory. Wiping the returned bytes is up to the caller.
    base::Bytes clear = base::ToBytes(*plaintext);
    crypto::Wipe(*plaintext);
    return clear;
  }

  base::Error Close() override {
    if (client_ == nullptr) return {};
    base::Error err = client_->Close();
    // Dropped even when closing failed, so the error is returned once and a second Close() reports
    // success.
    client_.reset();
    return err;
  }

 private:
  std::unique_ptr<cloud::kms::KeyManagementClient> client_;  // null once closed
  const std::vector<cloud::transport::hurm::CallOptionPtr> attempts_;
};

}  // namespace

base::Result<std::unique_ptr<KmsClient>> NewCloudKmsClient(
    const base::ContextPtr& ctx, std::span<const cloud::transport::option::ClientOptionPtr> options,
    base::Duration attempt_timeout) {
  auto client = cloud::kms::KeyManagementClient::New(ctx, options);
  if (!client) return base::Fail(client.error());
  return std::unique_ptr<KmsClient>(new CloudKmsClient(std::move(*client), attempt_timeout));
}

}  // namespace offline::external::attest::client
