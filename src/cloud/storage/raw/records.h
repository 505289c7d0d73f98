// The resources of the object-storage JSON API as its generated client holds them: buckets,
// objects, their access-control entries and their nested blocks, the answers of listings and
// rewrites, and the compose request.
//
// Every record carries the two lists of the generated JSON clients: ForceSendFields names fields
// to send although they are empty, NullFields names fields to send as JSON null ("Labels.<key>"
// sends one key of a map as null). MarshalJSON writes a record as a request body; 64-bit
// integers go out as decimal texts, as the API has them. Decode reads an answer strictly: a
// member of the wrong JSON type fails with the reader's error naming it, 64-bit integers are
// taken from texts or numbers, and unknown members are ignored.
//
// Plain values; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "cloud/platform/strictjson/strictjson.h"

namespace cloud::storage::raw {

using Strings = std::vector<std::string>;

// The project team of an access-control entry.
struct AccessControlProjectTeam {
  std::string ProjectNumber;  // "projectNumber"
  std::string Team;           // "team"
  Strings ForceSendFields, NullFields;
  base::Result<std::string> MarshalJSON() const;
};

struct BucketAccessControl {
  std::string Bucket;
  std::string Domain;
  std::string Email;
  std::string Entity;
  std::string EntityId;
  std::string Etag;
  std::string Id;
  std::string Kind;
  std::optional<AccessControlProjectTeam> ProjectTeam;
  std::string Role;
  std::string SelfLink;
  Strings ForceSendFields, NullFields;
  base::Result<std::string> MarshalJSON() const;
};

struct ObjectAccessControl {
  std::string Bucket;
  std::string Domain;
  std::string Email;
  std::string Entity;
  std::string EntityId;
  std::string Etag;
  std::int64_t Generation = 0;
  std::string Id;
  std::string Kind;
  std::string Object;
  std::optional<AccessControlProjectTeam> ProjectTeam;
  std::string Role;
  std::string SelfLink;
  Strings ForceSendFields, NullFields;
  base::Result<std::string> MarshalJSON() const;
};

// The owner of a bucket or an object.
struct ResourceOwner {
  std::string Entity;
  std::string EntityId;
  Strings ForceSendFields, NullFields;
  base::Result<std::string> MarshalJSON() const;
};

struct BucketAutoclass {
  bool Enabled = false;
  std::string TerminalStorageClass;
  std::string TerminalStorageClassUpdateTime;
  std::string ToggleTime;
  Strings ForceSendFields, NullFields;
  base::Result<std::string> MarshalJSON() const;
};

struct BucketBilling {
  bool RequesterPays = false;
  Strings ForceSendFields, NullFields;
  base::Result<std::string> MarshalJSON() const;
};

struct BucketCors {
  std::int64_t MaxAgeSeconds = 0;  // a 32-bit number in the API
  Strings Method;
  Strings Origin;
  Strings ResponseHeader;
  Strings ForceSendFields, NullFields;
  base::Result<std::string> MarshalJSON() const;
};

struct BucketCustomPlacementConfig {
  Strings DataLocations;
  Strings ForceSendFields, NullFields;
  base::Result<std::string> MarshalJSON() const;
};

struct BucketEncryption {
  std::string DefaultKmsKeyName;
  Strings ForceSendFields, NullFields;
  base::Result<std::string> MarshalJSON() const;
};

struct BucketHierarchicalNamespace {
  bool Enabled = false;
  Strings ForceSendFields, NullFields;
  base::Result<std::string> MarshalJSON() const;
};

// The bucket-policy-only and the uniform bucket-level access blocks, which have one shape.
struct BucketUniformAccess {
  bool Enabled = false;
  std::string LockedTime;
  Strings ForceSendFields, NullFields;
  base::Result<std::string> MarshalJSON() const;
};

struct BucketIamConfiguration {
  std::optional<BucketUniformAccess> BucketPolicyOnly;
  std::string PublicAccessPrevention;
  std::optional<BucketUniformAccess> UniformBucketLevelAccess;
  Strings ForceSendFields, NullFields;
  base::Result<std::string> MarshalJSON() const;
};

struct BucketLifecycleRuleAction {
  std::string StorageClass;
  std::string Type;
  Strings ForceSendFields, NullFields;
  base::Result<std::string> MarshalJSON() const;
};

struct BucketLifecycleRuleCondition {
  std::optional<std::int64_t> Age;  // a 32-bit number in the API; 0 is a value
  std::string CreatedBefore;        // full dates
  std::string CustomTimeBefore;
  std::int64_t DaysSinceCustomTime = 0;
  std::int64_t DaysSinceNoncurrentTime = 0;
  std::optional<bool> IsLive;
  std::string MatchesPattern;
  Strings MatchesPrefix;
  Strings MatchesStorageClass;
  Strings MatchesSuffix;
  std::string NoncurrentTimeBefore;
  std::int64_t NumNewerVersions = 0;
  Strings ForceSendFields, NullFields;
  base::Result<std::string> MarshalJSON() const;
};

struct BucketLifecycleRule {
  std::optional<BucketLifecycleRuleAction> Action;
  std::optional<BucketLifecycleRuleCondition> Condition;
  Strings ForceSendFields, NullFields;
  base::Result<std::string> MarshalJSON() const;
};

struct BucketLifecycle {
  std::vector<BucketLifecycleRule> Rule;
  Strings ForceSendFields, NullFields;
  base::Result<std::string> MarshalJSON() const;
};

struct BucketLogging {
  std::string LogBucket;
  std::string LogObjectPrefix;
  Strings ForceSendFields, NullFields;
  base::Result<std::string> MarshalJSON() const;
};

struct BucketObjectRetention {
  std::string Mode;
  Strings ForceSendFields, NullFields;
  base::Result<std::string> MarshalJSON() const;
};

struct BucketRetentionPolicy {
  std::string EffectiveTime;
  bool IsLocked = false;
  std::int64_t RetentionPeriod = 0;  // seconds
  Strings ForceSendFields, NullFields;
  base::Result<std::string> MarshalJSON() const;
};

struct BucketSoftDeletePolicy {
  std::string EffectiveTime;
  std::int64_t RetentionDurationSeconds = 0;
  Strings ForceSendFields, NullFields;
  base::Result<std::string> MarshalJSON() const;
};

struct BucketVersioning {
  bool Enabled = false;
  Strings ForceSendFields, NullFields;
  base::Result<std::string> MarshalJSON() const;
};

struct BucketWebsite {
  std::string MainPageSuffix;
  std::string NotFoundPage;
  Strings ForceSendFields, NullFields;
  base::Result<std::string> MarshalJSON() const;
};

struct Bucket {
  std::vector<BucketAccessControl> Acl;
  std::optional<BucketAutoclass> Autoclass;
  std::optional<BucketBilling> Billing;
  std::vector<BucketCors> Cors;
  std::optional<BucketCustomPlacementConfig> CustomPlacementConfig;
  bool DefaultEventBasedHold = false;
  std::vector<ObjectAccessControl> DefaultObjectAcl;
  std::optional<BucketEncryption> Encryption;
  std::string Etag;
  std::optional<BucketHierarchicalNamespace> HierarchicalNamespace;
  std::optional<BucketIamConfiguration> IamConfiguration;
  std::string Id;
  std::string Kind;
  std::map<std::string, std::string> Labels;
  std::optional<BucketLifecycle> Lifecycle;
  std::string Location;
  std::string LocationType;
  std::optional<BucketLogging> Logging;
  std::int64_t Metageneration = 0;
  std::string Name;
  std::optional<BucketObjectRetention> ObjectRetention;
  std::optional<ResourceOwner> Owner;
  std::uint64_t ProjectNumber = 0;
  std::optional<BucketRetentionPolicy> RetentionPolicy;
  std::string Rpo;
  std::string SelfLink;
  std::optional<BucketSoftDeletePolicy> SoftDeletePolicy;
  std::string StorageClass;
  std::string TimeCreated;
  std::string Updated;
  std::optional<BucketVersioning> Versioning;
  std::optional<BucketWebsite> Website;
  Strings ForceSendFields, NullFields;
  base::Result<std::string> MarshalJSON() const;
};

struct ObjectCustomerEncryption {
  std::string EncryptionAlgorithm;
  std::string KeySha256;
  Strings ForceSendFields, NullFields;
  base::Result<std::string> MarshalJSON() const;
};

struct ObjectRetention {
  std::string Mode;
  std::string RetainUntilTime;
  Strings ForceSendFields, NullFields;
  base::Result<std::string> MarshalJSON() const;
};

struct Object {
  std::vector<ObjectAccessControl> Acl;
  std::string Bucket;
  std::string CacheControl;
  std::int64_t ComponentCount = 0;  // a 32-bit number in the API
  std::string ContentDisposition;
  std::string ContentEncoding;
  std::string ContentLanguage;
  std::string ContentType;
  std::string Crc32c;
  std::string CustomTime;
  std::optional<ObjectCustomerEncryption> CustomerEncryption;
  std::string Etag;
  bool EventBasedHold = false;
  std::int64_t Generation = 0;
  std::string HardDeleteTime;
  std::string Id;
  std::string Kind;
  std::string KmsKeyName;
  std::string Md5Hash;
  std::string MediaLink;
  std::map<std::string, std::string> Metadata;
  std::int64_t Metageneration = 0;
  std::string Name;
  std::optional<ResourceOwner> Owner;
  std::optional<ObjectRetention> Retention;
  std::string RetentionExpirationTime;
  std::string SelfLink;
  std::uint64_t Size = 0;
  std::string SoftDeleteTime;
  std::string StorageClass;
  bool TemporaryHold = false;
  std::string TimeCreated;
  std::string TimeDeleted;
  std::string Updated;
  Strings ForceSendFields, NullFields;
  base::Result<std::string> MarshalJSON() const;
};

// ---- Answers of listings and rewrites, and the compose request ----

struct Buckets {
  std::vector<Bucket> Items;
  std::string Kind;
  std::string NextPageToken;
  Strings ForceSendFields, NullFields;
  base::Result<std::string> MarshalJSON() const;
};

struct Objects {
  std::vector<Object> Items;
  std::string Kind;
  std::string NextPageToken;
  Strings Prefixes;
  Strings ForceSendFields, NullFields;
  base::Result<std::string> MarshalJSON() const;
};

struct BucketAccessControls {
  std::vector<BucketAccessControl> Items;
  std::string Kind;
  Strings ForceSendFields, NullFields;
  base::Result<std::string> MarshalJSON() const;
};

struct ObjectAccessControls {
  std::vector<ObjectAccessControl> Items;
  std::string Kind;
  Strings ForceSendFields, NullFields;
  base::Result<std::string> MarshalJSON() const;
};

struct RewriteResponse {
  bool Done = false;
  std::string Kind;
  std::int64_t ObjectSize = 0;
  std::optional<Object> Resource;
  std::string RewriteToken;
  std::int64_t TotalBytesRewritten = 0;
  Strings ForceSendFields, NullFields;
  base::Result<std::string> MarshalJSON() const;
};

struct ComposeRequestSourceObjectsObjectPreconditions {
  std::optional<std::int64_t> IfGenerationMatch;  // 0 is a value: the object must not exist
  Strings ForceSendFields, NullFields;
  base::Result<std::string> MarshalJSON() const;
};

struct ComposeRequestSourceObjects {
  std::int64_t Generation = 0;
  std::string Name;
  std::optional<ComposeRequestSourceObjectsObjectPreconditions> ObjectPreconditions;
  Strings ForceSendFields, NullFields;
  base::Result<std::string> MarshalJSON() const;
};

struct ComposeRequest {
  std::optional<Object> Destination;
  std::string Kind;
  std::vector<ComposeRequestSourceObjects> SourceObjects;
  Strings ForceSendFields, NullFields;
  base::Result<std::string> MarshalJSON() const;
};

// The project's service account.
struct ServiceAccount {
  std::string EmailAddress;  // "email_address"
  std::string Kind;
  Strings ForceSendFields, NullFields;
};

// The metadata of an HMAC key; the update body is one too.
struct HmacKeyMetadata {
  std::string AccessId;
  std::string Etag;
  std::string Id;
  std::string Kind;
  std::string ProjectId;
  std::string SelfLink;
  std::string ServiceAccountEmail;
  std::string State;
  std::string TimeCreated;
  std::string Updated;
  Strings ForceSendFields, NullFields;
  base::Result<std::string> MarshalJSON() const;
};

// A created HMAC key: its secret (only in this answer) and its metadata.
struct HmacKey {
  std::string Kind;
  std::optional<HmacKeyMetadata> Metadata;
  std::string Secret;
  Strings ForceSendFields, NullFields;
};

struct HmacKeysMetadata {
  std::vector<HmacKeyMetadata> Items;
  std::string Kind;
  std::string NextPageToken;
  Strings ForceSendFields, NullFields;
};

// A condition of an IAM binding.
struct Expr {
  std::string Description;
  std::string Expression;
  std::string Location;
  std::string Title;
  Strings ForceSendFields, NullFields;
  base::Result<std::string> MarshalJSON() const;
};

struct PolicyBindings {
  std::optional<Expr> Condition;
  Strings Members;
  std::string Role;
  Strings ForceSendFields, NullFields;
  base::Result<std::string> MarshalJSON() const;
};

// A bucket's IAM policy.
struct Policy {
  std::vector<PolicyBindings> Bindings;
  std::string Etag;
  std::string Kind;
  std::string ResourceId;
  std::int64_t Version = 0;
  Strings ForceSendFields, NullFields;
  base::Result<std::string> MarshalJSON() const;
};

struct TestIamPermissionsResponse {
  std::string Kind;
  Strings Permissions;
  Strings ForceSendFields, NullFields;
};

base::Error Decode(const platform::strictjson::Value& v, ServiceAccount& out);
base::Error Decode(const platform::strictjson::Value& v, HmacKeyMetadata& out);
base::Error Decode(const platform::strictjson::Value& v, HmacKey& out);
base::Error Decode(const platform::strictjson::Value& v, HmacKeysMetadata& out);
base::Error Decode(const platform::strictjson::Value& v, Policy& out);
base::Error Decode(const platform::strictjson::Value& v, TestIamPermissionsResponse& out);

// A notification configuration of a bucket.
struct Notification {
  std::map<std::string, std::string> CustomAttributes;  // "custom_attributes"
  std::string Etag;
  Strings EventTypes;                                   // "event_types"
  std::string Id;
  std::string Kind;
  std::string ObjectNamePrefix;                         // "object_name_prefix"
  std::string PayloadFormat;                            // "payload_format"
  std::string SelfLink;
  std::string Topic;
  Strings ForceSendFields, NullFields;
  base::Result<std::string> MarshalJSON() const;
};

struct Notifications {
  std::vector<Notification> Items;
  std::string Kind;
  Strings ForceSendFields, NullFields;
};

base::Error Decode(const platform::strictjson::Value& v, Notification& out);
base::Error Decode(const platform::strictjson::Value& v, Notifications& out);

// Reads an answer's JSON value into `out` (see the file comment); on an error `out` may hold
// part of the answer.
base::Error Decode(const platform::strictjson::Value& v, Bucket& out);
base::Error Decode(const platform::strictjson::Value& v, Object& out);
base::Error Decode(const platform::strictjson::Value& v, BucketAccessControl& out);
base::Error Decode(const platform::strictjson::Value& v, ObjectAccessControl& out);
base::Error Decode(const platform::strictjson::Value& v, Buckets& out);
base::Error Decode(const platform::strictjson::Value& v, Objects& out);
base::Error Decode(const platform::strictjson::Value& v, BucketAccessControls& out);
base::Error Decode(const platform::strictjson::Value& v, ObjectAccessControls& out);
base::Error Decode(const platform::strictjson::Value& v, RewriteResponse& out);

// Parses `json` and decodes it as a T.
template <class T>
base::Result<T> DecodeJSON(std::string_view json) {
  base::Result<platform::strictjson::Document> doc = platform::strictjson::Document::Parse(json);
  if (!doc) return base::Fail(doc.error());
  T out;
  if (base::Error err = Decode(doc->root(), out)) return base::Fail(std::move(err));
  return out;
}

}  // namespace cloud::storage::raw
