// The operations table of the object-storage client and its HTTP implementation: the client
// configuration the storage options carry, the table's rows built so far (the bucket, object and
// access-list rows over the JSON API, with the listing iterators, are in operations.cc), and the
// ranged read over the service's XML API (a plain GET or HEAD on the read host).
//
// A built table is only read afterwards: calls may run in parallel on one table, each on its own
// copy of the client-wide settings. Close must not overlap other calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/context.h"
#include "base/result.h"
#include "cloud/platform/http/client.h"
#include "cloud/platform/oauth2/oauth2.h"
#include "cloud/storage/access.h"
#include "cloud/storage/bucket.h"
#include "cloud/storage/conditions.h"
#include "cloud/storage/dynamic_delay.h"
#include "cloud/storage/internal/reader.h"
#include "cloud/storage/object.h"
#include "cloud/storage/pipe.h"
#include "cloud/storage/retry.h"
#include "cloud/transport/iterator/iterator.h"
#include "cloud/transport/option/option.h"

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

// ---- Parameters of the bucket, object and access-list operations ----

struct getObjectParams {
  std::string bucket{};
  std::string object{};
  // Negative: the latest generation.
  std::int64_t gen = -1;
  std::optional<base::Bytes> encryptionKey{};
  std::optional<Conditions> conds{};
  bool softDeleted = false;
};

struct updateObjectParams {
  std::string bucket{};
  std::string object{};
  ObjectAttrsToUpdate uattrs{};
  std::int64_t gen = -1;
  std::optional<base::Bytes> encryptionKey{};
  std::optional<Conditions> conds{};
  // Absent: not sent.
  std::optional<bool> overrideRetention{};
};

struct moveObjectParams {
  std::string bucket{};
  std::string srcObject{};
  std::string dstObject{};
  std::optional<Conditions> srcConds{};
  std::optional<Conditions> dstConds{};
  std::optional<base::Bytes> encryptionKey{};
};

struct restoreObjectParams {
  std::string bucket{};
  std::string object{};
  std::int64_t gen = 0;
  std::optional<base::Bytes> encryptionKey{};
  std::optional<Conditions> conds{};
  bool copySourceACL = false;
};

struct sourceObject {
  std::string name{};
  std::string bucket{};
  std::int64_t gen = -1;
  std::optional<Conditions> conds{};
  std::optional<base::Bytes> encryptionKey{};
};

struct destinationObject {
  std::string name{};
  std::string bucket{};
  std::optional<Conditions> conds{};
  ObjectAttrs attrs{};
  std::optional<base::Bytes> encryptionKey{};
  // A key-management key for the new object; empty for none.
  std::string keyName{};
};

struct composeObjectRequest {
  std::string dstBucket{};
  destinationObject dstObject{};
  std::vector<sourceObject> srcs{};
  std::string predefinedACL{};
  bool sendCRC32C = false;
};

struct rewriteObjectRequest {
  sourceObject srcObject{};
  destinationObject dstObject{};
  std::string predefinedACL{};
  // The token of the previous call's answer; empty for the first call.
  std::string token{};
  // 0: not sent.
  std::int64_t maxBytesRewrittenPerCall = 0;
};

struct rewriteObjectResponse {
  std::optional<ObjectAttrs> resource{};
  bool done = false;
  std::int64_t written = 0;
  std::int64_t size = 0;
  std::string token{};
};

// What the caller of an object upload gives: the destination, the content's settings, and the
// functions through which the upload task reports. The task and the caller share the record.
struct openWriterParams {
  // Governs the whole upload.
  base::ContextPtr ctx;
  // 0: the whole content in one request.
  std::int64_t chunkSize = 0;
  // 0: the upload machinery's default.
  std::chrono::nanoseconds chunkRetryDeadline{0};
  // 0: none set.
  std::chrono::nanoseconds chunkTransferTimeout{0};
  std::string bucket;
  // Name is the object's name.
  ObjectAttrs attrs;
  // Send no content type rather than the one determined from the content.
  bool forceEmptyContentType = false;
  std::optional<Conditions> conds;
  // A customer-supplied key; empty for none.
  base::Bytes encryptionKey;
  // Send attrs.CRC32C for the service to check.
  bool sendCRC32C = false;
  bool append = false;
  // Closed when the task ends, after exactly one of setError and setObj; never null.
  std::shared_ptr<doneSignal> donec = std::make_shared<doneSignal>();
  // Called on the task's thread; the caller locks what its own state needs.
  std::function<void(base::Error)> setError;
  std::function<void(std::int64_t)> progress;
  std::function<void(const ObjectAttrs&)> setObj;
};

// The buckets of a project, one page fetched at a time.
class BucketIterator {
 public:
  // Only buckets whose names start with this; the caller may set it before the first Next.
  std::string Prefix;

  // The next bucket; iterator::kIterationDone after the last one. An error is returned again by
  // every later call.
  base::Error Next(BucketAttrs& out);
  // The paging state: the page size and the token of the next page.
  transport::iterator::PageInfo& PageInfo() { return *pageInfo_; }

 private:
  friend class httpStorageClient;
  BucketIterator() = default;
  base::ContextPtr ctx_;
  std::string projectID_;
  std::vector<BucketAttrs> buckets_;
  std::shared_ptr<transport::iterator::PageInfo> pageInfo_;
  transport::iterator::NextFunc nextFunc_;
};

// The objects of a bucket that a query selects, one page fetched at a time; the prefixes of a
// delimited listing come after each page's objects as entries with only Prefix set.
class ObjectIterator {
 public:
  // As BucketIterator::Next.
  base::Error Next(ObjectAttrs& out);
  transport::iterator::PageInfo& PageInfo() { return *pageInfo_; }

 private:
  friend class httpStorageClient;
  ObjectIterator() = default;
  base::ContextPtr ctx_;
  Query query_;
  std::shared_ptr<transport::iterator::PageInfo> pageInfo_;
  transport::iterator::NextFunc nextFunc_;
  std::vector<ObjectAttrs> items_;
};

// The operations the object-storage client runs, in the order of the full table; the rows are
// those this client offers so far.
class storageClient {
 public:
  virtual ~storageClient() = default;
  virtual base::Error Close() = 0;
  virtual base::Result<ObjectAttrs> ComposeObject(const base::ContextPtr& ctx, const composeObjectRequest& req,
                                                  std::span<const storageOptionPtr> opts) = 0;
  virtual base::Result<BucketAttrs> CreateBucket(const base::ContextPtr& ctx, std::string_view project,
                                                 std::string_view bucket, const BucketAttrs* attrs,
                                                 std::optional<bool> enableObjectRetention,
                                                 std::span<const storageOptionPtr> opts) = 0;
  virtual base::Error DeleteBucket(const base::ContextPtr& ctx, std::string_view bucket, const BucketConditions* conds,
                                   std::span<const storageOptionPtr> opts) = 0;
  virtual base::Error DeleteBucketACL(const base::ContextPtr& ctx, std::string_view bucket, const ACLEntity& entity,
                                      std::span<const storageOptionPtr> opts) = 0;
  virtual base::Error DeleteDefaultObjectACL(const base::ContextPtr& ctx, std::string_view bucket,
                                             const ACLEntity& entity, std::span<const storageOptionPtr> opts) = 0;
  virtual base::Error DeleteObject(const base::ContextPtr& ctx, std::string_view bucket, std::string_view object,
                                   std::int64_t gen, const Conditions* conds,
                                   std::span<const storageOptionPtr> opts) = 0;
  virtual base::Error DeleteObjectACL(const base::ContextPtr& ctx, std::string_view bucket, std::string_view object,
                                      const ACLEntity& entity, std::span<const storageOptionPtr> opts) = 0;
  virtual base::Result<BucketAttrs> GetBucket(const base::ContextPtr& ctx, std::string_view bucket,
                                              const BucketConditions* conds,
                                              std::span<const storageOptionPtr> opts) = 0;
  virtual base::Result<ObjectAttrs> GetObject(const base::ContextPtr& ctx, const getObjectParams& params,
                                              std::span<const storageOptionPtr> opts) = 0;
  virtual base::Result<std::vector<ACLRule>> ListBucketACLs(const base::ContextPtr& ctx, std::string_view bucket,
                                                            std::span<const storageOptionPtr> opts) = 0;
  virtual std::unique_ptr<BucketIterator> ListBuckets(const base::ContextPtr& ctx, std::string_view project,
                                                      std::span<const storageOptionPtr> opts) = 0;
  virtual base::Result<std::vector<ACLRule>> ListDefaultObjectACLs(const base::ContextPtr& ctx,
                                                                   std::string_view bucket,
                                                                   std::span<const storageOptionPtr> opts) = 0;
  virtual base::Result<std::vector<ACLRule>> ListObjectACLs(const base::ContextPtr& ctx, std::string_view bucket,
                                                            std::string_view object,
                                                            std::span<const storageOptionPtr> opts) = 0;
  virtual std::unique_ptr<ObjectIterator> ListObjects(const base::ContextPtr& ctx, std::string_view bucket,
                                                      const Query* q, std::span<const storageOptionPtr> opts) = 0;
  virtual base::Error LockBucketRetentionPolicy(const base::ContextPtr& ctx, std::string_view bucket,
                                                const BucketConditions* conds,
                                                std::span<const storageOptionPtr> opts) = 0;
  virtual base::Result<ObjectAttrs> MoveObject(const base::ContextPtr& ctx, const moveObjectParams& params,
                                               std::span<const storageOptionPtr> opts) = 0;
  virtual base::Result<std::unique_ptr<MultiRangeDownloader>> NewMultiRangeDownloader(
      const base::ContextPtr& ctx, newRangeReaderParams params, std::span<const storageOptionPtr> opts) = 0;
  virtual base::Result<std::unique_ptr<objectReader>> NewRangeReader(const base::ContextPtr& ctx,
                                                                      newRangeReaderParams params,
                                                                      std::span<const storageOptionPtr> opts) = 0;
  virtual base::Result<ObjectAttrs> RestoreObject(const base::ContextPtr& ctx, const restoreObjectParams& params,
                                                  std::span<const storageOptionPtr> opts) = 0;
  virtual base::Result<std::string> GetServiceAccount(const base::ContextPtr& ctx, std::string_view project,
                                                      std::span<const storageOptionPtr> opts) = 0;
  virtual base::Result<iam::Policy> GetIamPolicy(const base::ContextPtr& ctx, std::string_view bucket,
                                                 std::int32_t version, std::span<const storageOptionPtr> opts) = 0;
  virtual base::Error SetIamPolicy(const base::ContextPtr& ctx, std::string_view bucket, const iam::Policy& policy,
                                   std::span<const storageOptionPtr> opts) = 0;
  virtual base::Result<std::vector<std::string>> TestIamPermissions(const base::ContextPtr& ctx,
                                                                    std::string_view bucket,
                                                                    const std::vector<std::string>& permissions,
                                                                    std::span<const storageOptionPtr> opts) = 0;
  virtual base::Result<HMACKey> GetHMACKey(const base::ContextPtr& ctx, std::string_view project,
                                           std::string_view accessID, std::span<const storageOptionPtr> opts) = 0;
  virtual std::unique_ptr<HMACKeysIterator> ListHMACKeys(const base::ContextPtr& ctx, std::string_view project,
                                                         std::string_view serviceAccountEmail, bool showDeletedKeys,
                                                         std::span<const storageOptionPtr> opts) = 0;
  virtual base::Result<HMACKey> UpdateHMACKey(const base::ContextPtr& ctx, std::string_view project,
                                              std::string_view serviceAccountEmail, std::string_view accessID,
                                              const HMACKeyAttrsToUpdate& attrs,
                                              std::span<const storageOptionPtr> opts) = 0;
  virtual base::Result<HMACKey> CreateHMACKey(const base::ContextPtr& ctx, std::string_view project,
                                              std::string_view serviceAccountEmail,
                                              std::span<const storageOptionPtr> opts) = 0;
  virtual base::Error DeleteHMACKey(const base::ContextPtr& ctx, std::string_view project, std::string_view accessID,
                                    std::span<const storageOptionPtr> opts) = 0;
  virtual base::Result<std::map<std::string, Notification>> ListNotifications(
      const base::ContextPtr& ctx, std::string_view bucket, std::span<const storageOptionPtr> opts) = 0;
  virtual base::Result<Notification> CreateNotification(const base::ContextPtr& ctx, std::string_view bucket,
                                                        const Notification& n,
                                                        std::span<const storageOptionPtr> opts) = 0;
  virtual base::Error DeleteNotification(const base::ContextPtr& ctx, std::string_view bucket, std::string_view id,
                                         std::span<const storageOptionPtr> opts) = 0;
  virtual base::Result<std::unique_ptr<PipeWriter>> OpenWriter(std::shared_ptr<openWriterParams> params,
                                                                std::span<const storageOptionPtr> opts) = 0;
  virtual base::Result<rewriteObjectResponse> RewriteObject(const base::ContextPtr& ctx,
                                                            const rewriteObjectRequest& req,
                                                            std::span<const storageOptionPtr> opts) = 0;
  virtual base::Result<BucketAttrs> UpdateBucket(const base::ContextPtr& ctx, std::string_view bucket,
                                                 const BucketAttrsToUpdate& uattrs, const BucketConditions* conds,
                                                 std::span<const storageOptionPtr> opts) = 0;
  virtual base::Error UpdateBucketACL(const base::ContextPtr& ctx, std::string_view bucket, const ACLEntity& entity,
                                      const ACLRole& role, std::span<const storageOptionPtr> opts) = 0;
  virtual base::Error UpdateDefaultObjectACL(const base::ContextPtr& ctx, std::string_view bucket,
                                             const ACLEntity& entity, const ACLRole& role,
                                             std::span<const storageOptionPtr> opts) = 0;
  virtual base::Result<ObjectAttrs> UpdateObject(const base::ContextPtr& ctx, const updateObjectParams& params,
                                                 std::span<const storageOptionPtr> opts) = 0;
  virtual base::Error UpdateObjectACL(const base::ContextPtr& ctx, std::string_view bucket, std::string_view object,
                                      const ACLEntity& entity, const ACLRole& role,
                                      std::span<const storageOptionPtr> opts) = 0;
};

// The HTTP client and the endpoint it sends to.
struct authenticatedClient {
  std::shared_ptr<const platform::http::Client> hc;
  std::string endpoint;
};

// The HTTP client that `opts` describe, and the endpoint they choose: the caller's HTTP client
// as it is; else a new authenticated client (transport/http): no credentials when
// authentication is off, else those the options carry or the default credentials, whose
// discovery error is returned when there are none. The dial settings are validated unless the
// options skip it.
base::Result<authenticatedClient> newAuthenticatedHTTPClient(const base::ContextPtr& ctx,
                                                             std::span<const transport::option::ClientOptionPtr> opts);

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
  platform::oauth2::CredentialsPtr creds;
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
  base::Result<ObjectAttrs> ComposeObject(const base::ContextPtr& ctx, const composeObjectRequest& req,
                                                  std::span<const storageOptionPtr> opts) override;
  base::Result<BucketAttrs> CreateBucket(const base::ContextPtr& ctx, std::string_view project,
                                                 std::string_view bucket, const BucketAttrs* attrs,
                                                 std::optional<bool> enableObjectRetention,
                                                 std::span<const storageOptionPtr> opts) override;
  base::Error DeleteBucket(const base::ContextPtr& ctx, std::string_view bucket, const BucketConditions* conds,
                                   std::span<const storageOptionPtr> opts) override;
  base::Error DeleteBucketACL(const base::ContextPtr& ctx, std::string_view bucket, const ACLEntity& entity,
                                      std::span<const storageOptionPtr> opts) override;
  base::Error DeleteDefaultObjectACL(const base::ContextPtr& ctx, std::string_view bucket,
                                             const ACLEntity& entity, std::span<const storageOptionPtr> opts) override;
  base::Error DeleteObject(const base::ContextPtr& ctx, std::string_view bucket, std::string_view object,
                                   std::int64_t gen, const Conditions* conds,
                                   std::span<const storageOptionPtr> opts) override;
  base::Error DeleteObjectACL(const base::ContextPtr& ctx, std::string_view bucket, std::string_view object,
                                      const ACLEntity& entity, std::span<const storageOptionPtr> opts) override;
  base::Result<BucketAttrs> GetBucket(const base::ContextPtr& ctx, std::string_view bucket,
                                              const BucketConditions* conds,
                                              std::span<const storageOptionPtr> opts) override;
  base::Result<ObjectAttrs> GetObject(const base::ContextPtr& ctx, const getObjectParams& params,
                                              std::span<const storageOptionPtr> opts) override;
  base::Result<std::vector<ACLRule>> ListBucketACLs(const base::ContextPtr& ctx, std::string_view bucket,
                                                            std::span<const storageOptionPtr> opts) override;
  std::unique_ptr<BucketIterator> ListBuckets(const base::ContextPtr& ctx, std::string_view project,
                                                      std::span<const storageOptionPtr> opts) override;
  base::Result<std::vector<ACLRule>> ListDefaultObjectACLs(const base::ContextPtr& ctx,
                                                                   std::string_view bucket,
                                                                   std::span<const storageOptionPtr> opts) override;
  base::Result<std::vector<ACLRule>> ListObjectACLs(const base::ContextPtr& ctx, std::string_view bucket,
                                                            std::string_view object,
                                                            std::span<const storageOptionPtr> opts) override;
  std::unique_ptr<ObjectIterator> ListObjects(const base::ContextPtr& ctx, std::string_view bucket,
                                                      const Query* q, std::span<const storageOptionPtr> opts) override;
  base::Error LockBucketRetentionPolicy(const base::ContextPtr& ctx, std::string_view bucket,
                                                const BucketConditions* conds,
                                                std::span<const storageOptionPtr> opts) override;
  base::Result<ObjectAttrs> MoveObject(const base::ContextPtr& ctx, const moveObjectParams& params,
                                               std::span<const storageOptionPtr> opts) override;
  base::Result<ObjectAttrs> RestoreObject(const base::ContextPtr& ctx, const restoreObjectParams& params,
                                                  std::span<const storageOptionPtr> opts) override;
  base::Result<std::string> GetServiceAccount(const base::ContextPtr& ctx, std::string_view project,
                                              std::span<const storageOptionPtr> opts) override;
  base::Result<iam::Policy> GetIamPolicy(const base::ContextPtr& ctx, std::string_view bucket, std::int32_t version,
                                         std::span<const storageOptionPtr> opts) override;
  base::Error SetIamPolicy(const base::ContextPtr& ctx, std::string_view bucket, const iam::Policy& policy,
                           std::span<const storageOptionPtr> opts) override;
  base::Result<std::vector<std::string>> TestIamPermissions(const base::ContextPtr& ctx, std::string_view bucket,
                                                            const std::vector<std::string>& permissions,
                                                            std::span<const storageOptionPtr> opts) override;
  base::Result<HMACKey> GetHMACKey(const base::ContextPtr& ctx, std::string_view project, std::string_view accessID,
                                   std::span<const storageOptionPtr> opts) override;
  std::unique_ptr<HMACKeysIterator> ListHMACKeys(const base::ContextPtr& ctx, std::string_view project,
                                                 std::string_view serviceAccountEmail, bool showDeletedKeys,
                                                 std::span<const storageOptionPtr> opts) override;
  base::Result<HMACKey> UpdateHMACKey(const base::ContextPtr& ctx, std::string_view project,
                                      std::string_view serviceAccountEmail, std::string_view accessID,
                                      const HMACKeyAttrsToUpdate& attrs,
                                      std::span<const storageOptionPtr> opts) override;
  base::Result<HMACKey> CreateHMACKey(const base::ContextPtr& ctx, std::string_view project,
                                      std::string_view serviceAccountEmail,
                                      std::span<const storageOptionPtr> opts) override;
  base::Error DeleteHMACKey(const base::ContextPtr& ctx, std::string_view project, std::string_view accessID,
                            std::span<const storageOptionPtr> opts) override;
  base::Result<std::map<std::string, Notification>> ListNotifications(const base::ContextPtr& ctx,
                                                                      std::string_view bucket,
                                                                      std::span<const storageOptionPtr> opts) override;
  base::Result<Notification> CreateNotification(const base::ContextPtr& ctx, std::string_view bucket,
                                                const Notification& n, std::span<const storageOptionPtr> opts) override;
  base::Error DeleteNotification(const base::ContextPtr& ctx, std::string_view bucket, std::string_view id,
                                 std::span<const storageOptionPtr> opts) override;
  // Starts the upload of one object and gives the writing end of its content: the caller writes
  // the content and closes it (with an error to fail the upload). A task sends the content and
  // reports through `params`; once it has failed, pending and later writes fail with its error.
  // Fails with "storage: append not supported on HTTP Client; use gRPC" for an appendable upload,
  // starting nothing.
  base::Result<std::unique_ptr<PipeWriter>> OpenWriter(std::shared_ptr<openWriterParams> params,
                                                        std::span<const storageOptionPtr> opts) override;
  base::Result<rewriteObjectResponse> RewriteObject(const base::ContextPtr& ctx,
                                                            const rewriteObjectRequest& req,
                                                            std::span<const storageOptionPtr> opts) override;
  base::Result<BucketAttrs> UpdateBucket(const base::ContextPtr& ctx, std::string_view bucket,
                                                 const BucketAttrsToUpdate& uattrs, const BucketConditions* conds,
                                                 std::span<const storageOptionPtr> opts) override;
  base::Error UpdateBucketACL(const base::ContextPtr& ctx, std::string_view bucket, const ACLEntity& entity,
                                      const ACLRole& role, std::span<const storageOptionPtr> opts) override;
  base::Error UpdateDefaultObjectACL(const base::ContextPtr& ctx, std::string_view bucket,
                                             const ACLEntity& entity, const ACLRole& role,
                                             std::span<const storageOptionPtr> opts) override;
  base::Result<ObjectAttrs> UpdateObject(const base::ContextPtr& ctx, const updateObjectParams& params,
                                                 std::span<const storageOptionPtr> opts) override;
  base::Error UpdateObjectACL(const base::ContextPtr& ctx, std::string_view bucket, std::string_view object,
                                      const ACLEntity& entity, const ACLRole& role,
                                      std::span<const storageOptionPtr> opts) override;

  // What construction resolved and built.
  platform::oauth2::CredentialsPtr creds;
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
