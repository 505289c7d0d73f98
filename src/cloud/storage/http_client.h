// The operations table of the object-storage client and its HTTP implementation: the client
// configuration the storage options carry, the table's rows built so far, and the ranged read
// over the service's XML API (a plain GET or HEAD on the read host).
//
// A built table is only read afterwards: calls may run in parallel on one table, each on its own
// copy of the client-wide settings. Close must not overlap other calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/context.h"
#include "base/result.h"
#include "cloud/platform/http/client.h"
#include "cloud/storage/conditions.h"
#include "cloud/storage/dynamic_delay.h"
#include "cloud/storage/internal/reader.h"
#include "cloud/storage/retry.h"
#include "cloud/transport/option/option.h"

namespace cloud::auth {
class Credentials;
}

namespace cloud::storage {

using internal::objectReader;

namespace raw {
class Service;
}

namespace experimental {
struct ReadStallTimeoutConfig;
}

// The client configuration that storage options carry beside the transport's dial settings.
struct storageConfig {
  // Reads go over the JSON API when set; no option of this package sets it.
  bool useJSONforReads = false;
  bool readAPIWasSet = false;
  bool disableClientMetrics = false;
  // Stored only; nothing in this system exports metrics.
  std::shared_ptr<const void> metricExporter;
  std::chrono::nanoseconds metricInterval{0};
  std::shared_ptr<const void> manualReader;
  std::shared_ptr<const experimental::ReadStallTimeoutConfig> readStallTimeoutConfig;
  bool grpcBidiReads = false;
};

// A client option that also carries storage configuration; it leaves the dial settings alone.
class storageClientOption : public transport::option::ClientOption {
 public:
  void Apply(transport::internal::DialSettings&) const override {}
  virtual void ApplyStorageOpt(storageConfig& config) const = 0;
};

// The configuration that the storage client options among `opts` give, applied in order.
storageConfig newStorageConfig(std::span<const transport::option::ClientOptionPtr> opts);

// What the object handle passes to the transport for a ranged read.
struct newRangeReaderParams {
  std::string bucket;
  std::optional<Conditions> conds;
  std::optional<base::Bytes> encryptionKey;
  // -1: the latest; fixed by the first answer otherwise.
  std::int64_t gen = -1;
  std::int64_t length = -1;
  std::string object;
  std::int64_t offset = 0;
  bool readCompressed = false;
};

// The reader of several ranges of one object; no transport of this system offers one.
class MultiRangeDownloader {
 public:
  virtual ~MultiRangeDownloader() = default;
};

// The operations the object-storage client runs, in the order of the full table; the rows are
// those this client offers so far.
class storageClient {
 public:
  virtual ~storageClient() = default;
  virtual base::Error Close() = 0;
  virtual base::Result<std::unique_ptr<objectReader>> NewRangeReader(const base::ContextPtr& ctx,
                                                                      newRangeReaderParams params,
                                                                      std::span<const storageOptionPtr> opts) = 0;
  virtual base::Result<std::unique_ptr<MultiRangeDownloader>> NewMultiRangeDownloader(
      const base::ContextPtr& ctx, newRangeReaderParams params, std::span<const storageOptionPtr> opts) = 0;
};

// The HTTP client and the endpoint it sends to.
struct authenticatedClient {
  std::shared_ptr<const platform::http::Client> hc;
  std::string endpoint;
};

// The HTTP client that `opts` describe, and the endpoint they choose: the caller's HTTP client
// as it is; else one over the default transport that sends no credentials when authentication
// is off, and otherwise the token of the credentials the options carry ("Authorization").
// "no credentials: give the client credentials or an HTTP client of its own" when they carry
// none. The dial settings are validated unless the options skip it.
base::Result<authenticatedClient> newAuthenticatedHTTPClient(const base::ContextPtr& ctx,
                                                             std::span<const transport::option::ClientOptionPtr> opts);

// For tests: while it lives, newAuthenticatedHTTPClient builds on `base` (a transport that
// trusts a test CA) instead of the process-wide default transport.
// REQUIRES: made and destroyed in nesting order, while no client is being built.
class ScopedBaseTransport {
 public:
  explicit ScopedBaseTransport(std::shared_ptr<platform::http::RoundTripper> base);
  ~ScopedBaseTransport();
  ScopedBaseTransport(const ScopedBaseTransport&) = delete;
  ScopedBaseTransport& operator=(const ScopedBaseTransport&) = delete;

 private:
  std::shared_ptr<platform::http::RoundTripper> previous_;
};

// The credentials `opts` carry; an error when they carry none.
base::Result<std::shared_ptr<const auth::Credentials>> resolveCreds(
    const base::ContextPtr& ctx, std::span<const transport::option::ClientOptionPtr> opts);

// The options every client starts from when no emulator is named, around the caller's
// `opts`: the two scopes and the user agent first, the default endpoints and universe last.
std::vector<transport::option::ClientOptionPtr> defaultClientOptions(
    std::span<const transport::option::ClientOptionPtr> opts);

// The emulator endpoint that STORAGE_EMULATOR_HOST `host` names: a URL when it holds "://" (its
// parse error unwrapped), else a host reached over http; the path is always "/storage/v1/".
base::Result<std::string> emulatorEndpoint(const std::string& host);

// "<product token>/<library version>".
const std::string& userAgent();

// The name of the library's span for operation `op`: the deployment's span prefix, ".", `op`.
std::string spanName(std::string_view op);

// A client's option list completed with the defaults or the emulator's endpoint, the
// credentials resolved from it, the HTTP client, and the scheme and host of its endpoint.
// `outer` gives the list of the client itself (the emulator's endpoint before the caller's
// options, validation skipped); otherwise the list of its operations table.
struct builtClient {
  authenticatedClient client;
  std::shared_ptr<const auth::Credentials> creds;
  std::vector<transport::option::ClientOptionPtr> opts;
  std::string scheme;
  std::string xmlHost;
  std::shared_ptr<const raw::Service> raw;
};
base::Result<builtClient> buildClient(const base::ContextPtr& ctx,
                                      std::span<const transport::option::ClientOptionPtr> given, bool outer);

class httpStorageClient final : public storageClient {
 public:
  base::Error Close() override;
  base::Result<std::unique_ptr<objectReader>> NewRangeReader(const base::ContextPtr& ctx,
                                                              newRangeReaderParams params,
                                                              std::span<const storageOptionPtr> opts) override;
  base::Result<std::unique_ptr<MultiRangeDownloader>> NewMultiRangeDownloader(
      const base::ContextPtr& ctx, newRangeReaderParams params, std::span<const storageOptionPtr> opts) override;

  // What construction resolved and built.
  std::shared_ptr<const auth::Credentials> creds;
  std::shared_ptr<const platform::http::Client> hc;
  std::string xmlHost;
  // The JSON API client, over `hc` and the chosen endpoint.
  std::shared_ptr<const raw::Service> raw;
  std::string scheme;
  settings settings_;
  storageConfig config;
  std::shared_ptr<bucketDelayManager> dynamicReadReqStallTimeout;
};

// The table that the storage options `opts` describe (their client options complete it with
// the defaults, or with the emulator's endpoint). Errors: "dialing: %w", "storage client: %w",
// "supplied endpoint %q is not valid: %w", "creating dynamic-delay: %w".
base::Result<std::unique_ptr<httpStorageClient>> newHTTPStorageClient(const base::ContextPtr& ctx,
                                                                      std::span<const storageOptionPtr> opts);

// The escaped request path of an XML read: the bucket as one segment and each "/"-separated
// segment of the object, every byte but the unreserved ones percent-encoded; dot segments stay.
std::string xmlObjectPath(std::string_view bucket, std::string_view object);

}  // namespace cloud::storage
