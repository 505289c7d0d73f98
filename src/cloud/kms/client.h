// kms: a client of the cloud key-management service over gRPC, for the operations this system
// uses (asymmetric decryption under a customer-managed key version).
//
// The client dials one pool (cloud/transport/grpc) with the service's defaults followed by the
// caller's options, and runs every call through the call library's Invoke: a call that ends
// as UNAVAILABLE or DEADLINE_EXCEEDED is tried again after a back-off until the call's context
// ends; a context without a deadline gets 60 seconds, unless
// HALVANE_API_GO_EXPERIMENTAL_DISABLE_DEFAULT_DEADLINE is a true boolean. Every call carries the
// "x-hlvn-api-client" header; nothing of a request or an answer is logged.
//
// Calls may be made from any thread at once; Close must not run beside them.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "cloud/kms/proto/kms.pb.h"
#include "cloud/transport/hurm/call_option.h"
#include "cloud/transport/internal/conn_pool.h"
#include "cloud/transport/option/option.h"

namespace cloud::kms {

namespace pb = ::halvane::cloud::kms::v1;

// The version this client reports in its API-client header.
inline constexpr std::string_view kClientVersion = "0.1.0";

// The service's defaults, in order: its endpoint on port 443 for the universe domain, that
// endpoint's template, its mutual-TLS endpoint, the default universe domain, its audience, its
// two scopes, self-signed JWTs with scopes, and a received-message limit of 2147483647 bytes.
std::vector<transport::option::ClientOptionPtr> DefaultClientOptions();
// The call options of AsymmetricDecrypt before the caller's: retries on codes 14 and 4 with a
// back-off from 100 ms growing by 1.3 up to 60 s.
std::vector<transport::hurm::CallOptionPtr> DefaultAsymmetricDecryptCallOptions();

class KeyManagementClient {
 public:
  // Dials with DefaultClientOptions() followed by `options`; the dial's error unchanged.
  static base::Result<std::unique_ptr<KeyManagementClient>> New(
      const base::ContextPtr& ctx, std::span<const transport::option::ClientOptionPtr> options = {});
  ~KeyManagementClient();
  KeyManagementClient(const KeyManagementClient&) = delete;
  KeyManagementClient& operator=(const KeyManagementClient&) = delete;

  // Decrypts under the key version `request.name()`. The answer, or the call's last error (an
  // API error where the status parses as one), or the context's error when it ended first.
  base::Result<pb::AsymmetricDecryptResponse> AsymmetricDecrypt(
      const base::ContextPtr& ctx, const pb::AsymmetricDecryptRequest& request,
      std::span<const transport::hurm::CallOptionPtr> options = {});

  // The pool's next connection; null after Close.
  std::shared_ptr<::grpc::Channel> Connection() const;
  // Adds the caller's pairs (key, value, key, value, ...) to the API-client header, after the
  // runtime's pair. REQUIRES: an even number of texts; no call runs beside it.
  void SetClientInfo(std::span<const std::string> keyval);
  // Closes the pool; later calls fail.
  base::Error Close();

 private:
  explicit KeyManagementClient(std::shared_ptr<transport::internal::ConnPool> pool);
  void setHeader(std::span<const std::string> keyval);

  std::shared_ptr<transport::internal::ConnPool> pool_;
  std::string api_client_header_;  // the "x-hlvn-api-client" value
};

}  // namespace cloud::kms
