#include "cloud/storage/raw/records.h"

#include "cloud/transport/gensupport/json.h"

namespace cloud::storage::raw {
namespace gensupport = transport::gensupport;
using platform::strictjson::Reader;

namespace {

// An optional number: set when the member is present and not null.
void readOptional(Reader& r, std::string_view name, std::optional<std::int64_t>& out) {
  std::optional<platform::strictjson::Value> v;
  r.Any(name, v);
  if (!v) return;
  std::int64_t n = 0;
  r.Int64Text(name, n);
  if (!r.Err()) out = n;
}

}  // namespace

base::Result<std::string> AccessControlProjectTeam::MarshalJSON() const {
  return gensupport::MarshalJSON({{"ProjectNumber", "projectNumber,omitempty", gensupport::Of(ProjectNumber)},
                                  {"Team", "team,omitempty", gensupport::Of(Team)}},
                                 ForceSendFields, NullFields);
}

static void read(Reader& r, AccessControlProjectTeam& out) {
  r.String("projectNumber", out.ProjectNumber);
  r.String("team", out.Team);
}

base::Result<std::string> BucketAccessControl::MarshalJSON() const {
  return gensupport::MarshalJSON({{"Bucket", "bucket,omitempty", gensupport::Of(Bucket)},
                                  {"Domain", "domain,omitempty", gensupport::Of(Domain)},
                                  {"Email", "email,omitempty", gensupport::Of(Email)},
                                  {"Entity", "entity,omitempty", gensupport::Of(Entity)},
                                  {"EntityId", "entityId,omitempty", gensupport::Of(EntityId)},
                                  {"Etag", "etag,omitempty", gensupport::Of(Etag)},
                                  {"Id", "id,omitempty", gensupport::Of(Id)},
                                  {"Kind", "kind,omitempty", gensupport::Of(Kind)},
                                  {"ProjectTeam", "projectTeam,omitempty", gensupport::Of(ProjectTeam)},
                                  {"Role", "role,omitempty", gensupport::Of(Role)},
                                  {"SelfLink", "selfLink,omitempty", gensupport::Of(SelfLink)}},
                                 ForceSendFields, NullFields);
}

static void read(Reader& r, BucketAccessControl& out) {
  r.String("bucket", out.Bucket);
  r.String("domain", out.Domain);
  r.String("email", out.Email);
  r.String("entity", out.Entity);
  r.String("entityId", out.EntityId);
  r.String("etag", out.Etag);
  r.String("id", out.Id);
  r.String("kind", out.Kind);
  r.Object("projectTeam", [&](Reader& n) { read(n, out.ProjectTeam.emplace()); });
  r.String("role", out.Role);
  r.String("selfLink", out.SelfLink);
}

base::Result<std::string> ObjectAccessControl::MarshalJSON() const {
  return gensupport::MarshalJSON({{"Bucket", "bucket,omitempty", gensupport::Of(Bucket)},
                                  {"Domain", "domain,omitempty", gensupport::Of(Domain)},
                                  {"Email", "email,omitempty", gensupport::Of(Email)},
                                  {"Entity", "entity,omitempty", gensupport::Of(Entity)},
                                  {"EntityId", "entityId,omitempty", gensupport::Of(EntityId)},
                                  {"Etag", "etag,omitempty", gensupport::Of(Etag)},
                                  {"Generation", "generation,omitempty,string", gensupport::Of(Generation)},
                                  {"Id", "id,omitempty", gensupport::Of(Id)},
                                  {"Kind", "kind,omitempty", gensupport::Of(Kind)},
                                  {"Object", "object,omitempty", gensupport::Of(Object)},
                                  {"ProjectTeam", "projectTeam,omitempty", gensupport::Of(ProjectTeam)},
                                  {"Role", "role,omitempty", gensupport::Of(Role)},
                                  {"SelfLink", "selfLink,omitempty", gensupport::Of(SelfLink)}},
                                 ForceSendFields, NullFields);
}

static void read(Reader& r, ObjectAccessControl& out) {
  r.String("bucket", out.Bucket);
  r.String("domain", out.Domain);
  r.String("email", out.Email);
  r.String("entity", out.Entity);
  r.String("entityId", out.EntityId);
  r.String("etag", out.Etag);
  r.Int64Text("generation", out.Generation);
  r.String("id", out.Id);
  r.String("kind", out.Kind);
  r.String("object", out.Object);
  r.Object("projectTeam", [&](Reader& n) { read(n, out.ProjectTeam.emplace()); });
  r.String("role", out.Role);
  r.String("selfLink", out.SelfLink);
}

base::Result<std::string> ResourceOwner::MarshalJSON() const {
  return gensupport::MarshalJSON({{"Entity", "entity,omitempty", gensupport::Of(Entity)},
                                  {"EntityId", "entityId,omitempty", gensupport::Of(EntityId)}},
                                 ForceSendFields, NullFields);
}

static void read(Reader& r, ResourceOwner& out) {
  r.String("entity", out.Entity);
  r.String("entityId", out.EntityId);
}

base::Result<std::string> BucketAutoclass::MarshalJSON() const {
  return gensupport::MarshalJSON(
      {{"Enabled", "enabled,omitempty", gensupport::Of(Enabled)},
       {"TerminalStorageClass", "terminalStorageClass,omitempty", gensupport::Of(TerminalStorageClass)},
       {"TerminalStorageClassUpdateTime", "terminalStorageClassUpdateTime,omitempty",
        gensupport::Of(TerminalStorageClassUpdateTime)},
       {"ToggleTime", "toggleTime,omitempty", gensupport::Of(ToggleTime)}},
      ForceSendFields, NullFields);
}

static void read(Reader& r, BucketAutoclass& out) {
  r.Bool("enabled", out.Enabled);
  r.String("terminalStorageClass", out.TerminalStorageClass);
  r.String("terminalStorageClassUpdateTime", out.TerminalStorageClassUpdateTime);
  r.String("toggleTime", out.ToggleTime);
}

base::Result<std::string> BucketBilling::MarshalJSON() const {
  return gensupport::MarshalJSON({{"RequesterPays", "requesterPays,omitempty", gensupport::Of(RequesterPays)}},
                                 ForceSendFields, NullFields);
}

static void read(Reader& r, BucketBilling& out) { r.Bool("requesterPays", out.RequesterPays); }

base::Result<std::string> BucketCors::MarshalJSON() const {
  return gensupport::MarshalJSON({{"MaxAgeSeconds", "maxAgeSeconds,omitempty", gensupport::Of(MaxAgeSeconds)},
                                  {"Method", "method,omitempty", gensupport::Of(Method)},
                                  {"Origin", "origin,omitempty", gensupport::Of(Origin)},
                                  {"ResponseHeader", "responseHeader,omitempty", gensupport::Of(ResponseHeader)}},
                                 ForceSendFields, NullFields);
}

static void read(Reader& r, BucketCors& out) {
  r.Int64Text("maxAgeSeconds", out.MaxAgeSeconds);
  r.Strings("method", out.Method);
  r.Strings("origin", out.Origin);
  r.Strings("responseHeader", out.ResponseHeader);
}

base::Result<std::string> BucketCustomPlacementConfig::MarshalJSON() const {
  return gensupport::MarshalJSON({{"DataLocations", "dataLocations,omitempty", gensupport::Of(DataLocations)}},
                                 ForceSendFields, NullFields);
}

static void read(Reader& r, BucketCustomPlacementConfig& out) { r.Strings("dataLocations", out.DataLocations); }

base::Result<std::string> BucketEncryption::MarshalJSON() const {
  return gensupport::MarshalJSON(
      {{"DefaultKmsKeyName", "defaultKmsKeyName,omitempty", gensupport::Of(DefaultKmsKeyName)}}, ForceSendFields,
      NullFields);
}

static void read(Reader& r, BucketEncryption& out) { r.String("defaultKmsKeyName", out.DefaultKmsKeyName); }

base::Result<std::string> BucketHierarchicalNamespace::MarshalJSON() const {
  return gensupport::MarshalJSON({{"Enabled", "enabled,omitempty", gensupport::Of(Enabled)}}, ForceSendFields,
                                 NullFields);
}

static void read(Reader& r, BucketHierarchicalNamespace& out) { r.Bool("enabled", out.Enabled); }

base::Result<std::string> BucketUniformAccess::MarshalJSON() const {
  return gensupport::MarshalJSON({{"Enabled", "enabled,omitempty", gensupport::Of(Enabled)},
                                  {"LockedTime", "lockedTime,omitempty", gensupport::Of(LockedTime)}},
                                 ForceSendFields, NullFields);
}

static void read(Reader& r, BucketUniformAccess& out) {
  r.Bool("enabled", out.Enabled);
  r.String("lockedTime", out.LockedTime);
}

base::Result<std::string> BucketIamConfiguration::MarshalJSON() const {
  return gensupport::MarshalJSON(
      {{"BucketPolicyOnly", "bucketPolicyOnly,omitempty", gensupport::Of(BucketPolicyOnly)},
       {"PublicAccessPrevention", "publicAccessPrevention,omitempty", gensupport::Of(PublicAccessPrevention)},
       {"UniformBucketLevelAccess", "uniformBucketLevelAccess,omitempty", gensupport::Of(UniformBucketLevelAccess)}},
      ForceSendFields, NullFields);
}

static void read(Reader& r, BucketIamConfiguration& out) {
  r.Object("bucketPolicyOnly", [&](Reader& n) { read(n, out.BucketPolicyOnly.emplace()); });
  r.String("publicAccessPrevention", out.PublicAccessPrevention);
  r.Object("uniformBucketLevelAccess", [&](Reader& n) { read(n, out.UniformBucketLevelAccess.emplace()); });
}

base::Result<std::string> BucketLifecycleRuleAction::MarshalJSON() const {
  return gensupport::MarshalJSON({{"StorageClass", "storageClass,omitempty", gensupport::Of(StorageClass)},
                                  {"Type", "type,omitempty", gensupport::Of(Type)}},
                                 ForceSendFields, NullFields);
}

static void read(Reader& r, BucketLifecycleRuleAction& out) {
  r.String("storageClass", out.StorageClass);
  r.String("type", out.Type);
}

base::Result<std::string> BucketLifecycleRuleCondition::MarshalJSON() const {
  return gensupport::MarshalJSON(
      {{"Age", "age,omitempty", gensupport::Of(Age)},
       {"CreatedBefore", "createdBefore,omitempty", gensupport::Of(CreatedBefore)},
       {"CustomTimeBefore", "customTimeBefore,omitempty", gensupport::Of(CustomTimeBefore)},
       {"DaysSinceCustomTime", "daysSinceCustomTime,omitempty", gensupport::Of(DaysSinceCustomTime)},
       {"DaysSinceNoncurrentTime", "daysSinceNoncurrentTime,omitempty", gensupport::Of(DaysSinceNoncurrentTime)},
       {"IsLive", "isLive,omitempty", gensupport::Of(IsLive)},
       {"MatchesPattern", "matchesPattern,omitempty", gensupport::Of(MatchesPattern)},
       {"MatchesPrefix", "matchesPrefix,omitempty", gensupport::Of(MatchesPrefix)},
       {"MatchesStorageClass", "matchesStorageClass,omitempty", gensupport::Of(MatchesStorageClass)},
       {"MatchesSuffix", "matchesSuffix,omitempty", gensupport::Of(MatchesSuffix)},
       {"NoncurrentTimeBefore", "noncurrentTimeBefore,omitempty", gensupport::Of(NoncurrentTimeBefore)},
       {"NumNewerVersions", "numNewerVersions,omitempty", gensupport::Of(NumNewerVersions)}},
      ForceSendFields, NullFields);
}

static void read(Reader& r, BucketLifecycleRuleCondition& out) {
  readOptional(r, "age", out.Age);
  r.String("createdBefore", out.CreatedBefore);
  r.String("customTimeBefore", out.CustomTimeBefore);
  r.Int64Text("daysSinceCustomTime", out.DaysSinceCustomTime);
  r.Int64Text("daysSinceNoncurrentTime", out.DaysSinceNoncurrentTime);
  r.Bool("isLive", out.IsLive);
  r.String("matchesPattern", out.MatchesPattern);
  r.Strings("matchesPrefix", out.MatchesPrefix);
  r.Strings("matchesStorageClass", out.MatchesStorageClass);
  r.Strings("matchesSuffix", out.MatchesSuffix);
  r.String("noncurrentTimeBefore", out.NoncurrentTimeBefore);
  r.Int64Text("numNewerVersions", out.NumNewerVersions);
}

base::Result<std::string> BucketLifecycleRule::MarshalJSON() const {
  return gensupport::MarshalJSON({{"Action", "action,omitempty", gensupport::Of(Action)},
                                  {"Condition", "condition,omitempty", gensupport::Of(Condition)}},
                                 ForceSendFields, NullFields);
}

static void read(Reader& r, BucketLifecycleRule& out) {
  r.Object("action", [&](Reader& n) { read(n, out.Action.emplace()); });
  r.Object("condition", [&](Reader& n) { read(n, out.Condition.emplace()); });
}

base::Result<std::string> BucketLifecycle::MarshalJSON() const {
  return gensupport::MarshalJSON({{"Rule", "rule,omitempty", gensupport::Of(Rule)}}, ForceSendFields, NullFields);
}

static void read(Reader& r, BucketLifecycle& out) {
  r.Objects("rule", [&](Reader& n) { read(n, out.Rule.emplace_back()); });
}

base::Result<std::string> BucketLogging::MarshalJSON() const {
  return gensupport::MarshalJSON({{"LogBucket", "logBucket,omitempty", gensupport::Of(LogBucket)},
                                  {"LogObjectPrefix", "logObjectPrefix,omitempty", gensupport::Of(LogObjectPrefix)}},
                                 ForceSendFields, NullFields);
}

static void read(Reader& r, BucketLogging& out) {
  r.String("logBucket", out.LogBucket);
  r.String("logObjectPrefix", out.LogObjectPrefix);
}

base::Result<std::string> BucketObjectRetention::MarshalJSON() const {
  return gensupport::MarshalJSON({{"Mode", "mode,omitempty", gensupport::Of(Mode)}}, ForceSendFields, NullFields);
}

static void read(Reader& r, BucketObjectRetention& out) { r.String("mode", out.Mode); }

base::Result<std::string> BucketRetentionPolicy::MarshalJSON() const {
  return gensupport::MarshalJSON(
      {{"EffectiveTime", "effectiveTime,omitempty", gensupport::Of(EffectiveTime)},
       {"IsLocked", "isLocked,omitempty", gensupport::Of(IsLocked)},
       {"RetentionPeriod", "retentionPeriod,omitempty,string", gensupport::Of(RetentionPeriod)}},
      ForceSendFields, NullFields);
}

static void read(Reader& r, BucketRetentionPolicy& out) {
  r.String("effectiveTime", out.EffectiveTime);
  r.Bool("isLocked", out.IsLocked);
  r.Int64Text("retentionPeriod", out.RetentionPeriod);
}

base::Result<std::string> BucketSoftDeletePolicy::MarshalJSON() const {
  return gensupport::MarshalJSON({{"EffectiveTime", "effectiveTime,omitempty", gensupport::Of(EffectiveTime)},
                                  {"RetentionDurationSeconds", "retentionDurationSeconds,omitempty,string",
                                   gensupport::Of(RetentionDurationSeconds)}},
                                 ForceSendFields, NullFields);
}

static void read(Reader& r, BucketSoftDeletePolicy& out) {
  r.String("effectiveTime", out.EffectiveTime);
  r.Int64Text("retentionDurationSeconds", out.RetentionDurationSeconds);
}

base::Result<std::string> BucketVersioning::MarshalJSON() const {
  return gensupport::MarshalJSON({{"Enabled", "enabled,omitempty", gensupport::Of(Enabled)}}, ForceSendFields,
                                 NullFields);
}

static void read(Reader& r, BucketVersioning& out) { r.Bool("enabled", out.Enabled); }

base::Result<std::string> BucketWebsite::MarshalJSON() const {
  return gensupport::MarshalJSON({{"MainPageSuffix", "mainPageSuffix,omitempty", gensupport::Of(MainPageSuffix)},
                                  {"NotFoundPage", "notFoundPage,omitempty", gensupport::Of(NotFoundPage)}},
                                 ForceSendFields, NullFields);
}

static void read(Reader& r, BucketWebsite& out) {
  r.String("mainPageSuffix", out.MainPageSuffix);
  r.String("notFoundPage", out.NotFoundPage);
}

base::Result<std::string> Bucket::MarshalJSON() const {
  return gensupport::MarshalJSON(
      {{"Acl", "acl,omitempty", gensupport::Of(Acl)},
       {"Autoclass", "autoclass,omitempty", gensupport::Of(Autoclass)},
       {"Billing", "billing,omitempty", gensupport::Of(Billing)},
       {"Cors", "cors,omitempty", gensupport::Of(Cors)},
       {"CustomPlacementConfig", "customPlacementConfig,omitempty", gensupport::Of(CustomPlacementConfig)},
       {"DefaultEventBasedHold", "defaultEventBasedHold,omitempty", gensupport::Of(DefaultEventBasedHold)},
       {"DefaultObjectAcl", "defaultObjectAcl,omitempty", gensupport::Of(DefaultObjectAcl)},
       {"Encryption", "encryption,omitempty", gensupport::Of(Encryption)},
       {"Etag", "etag,omitempty", gensupport::Of(Etag)},
       {"HierarchicalNamespace", "hierarchicalNamespace,omitempty", gensupport::Of(HierarchicalNamespace)},
       {"IamConfiguration", "iamConfiguration,omitempty", gensupport::Of(IamConfiguration)},
       {"Id", "id,omitempty", gensupport::Of(Id)},
       {"Kind", "kind,omitempty", gensupport::Of(Kind)},
       {"Labels", "labels,omitempty", gensupport::Of(Labels)},
       {"Lifecycle", "lifecycle,omitempty", gensupport::Of(Lifecycle)},
       {"Location", "location,omitempty", gensupport::Of(Location)},
       {"LocationType", "locationType,omitempty", gensupport::Of(LocationType)},
       {"Logging", "logging,omitempty", gensupport::Of(Logging)},
       {"Metageneration", "metageneration,omitempty,string", gensupport::Of(Metageneration)},
       {"Name", "name,omitempty", gensupport::Of(Name)},
       {"ObjectRetention", "objectRetention,omitempty", gensupport::Of(ObjectRetention)},
       {"Owner", "owner,omitempty", gensupport::Of(Owner)},
       {"ProjectNumber", "projectNumber,omitempty,string", gensupport::Of(ProjectNumber)},
       {"RetentionPolicy", "retentionPolicy,omitempty", gensupport::Of(RetentionPolicy)},
       {"Rpo", "rpo,omitempty", gensupport::Of(Rpo)},
       {"SelfLink", "selfLink,omitempty", gensupport::Of(SelfLink)},
       {"SoftDeletePolicy", "softDeletePolicy,omitempty", gensupport::Of(SoftDeletePolicy)},
       {"StorageClass", "storageClass,omitempty", gensupport::Of(StorageClass)},
       {"TimeCreated", "timeCreated,omitempty", gensupport::Of(TimeCreated)},
       {"Updated", "updated,omitempty", gensupport::Of(Updated)},
       {"Versioning", "versioning,omitempty", gensupport::Of(Versioning)},
       {"Website", "website,omitempty", gensupport::Of(Website)}},
      ForceSendFields, NullFields);
}

static void read(Reader& r, Bucket& out) {
  r.Objects("acl", [&](Reader& n) { read(n, out.Acl.emplace_back()); });
  r.Object("autoclass", [&](Reader& n) { read(n, out.Autoclass.emplace()); });
  r.Object("billing", [&](Reader& n) { read(n, out.Billing.emplace()); });
  r.Objects("cors", [&](Reader& n) { read(n, out.Cors.emplace_back()); });
  r.Object("customPlacementConfig", [&](Reader& n) { read(n, out.CustomPlacementConfig.emplace()); });
  r.Bool("defaultEventBasedHold", out.DefaultEventBasedHold);
  r.Objects("defaultObjectAcl", [&](Reader& n) { read(n, out.DefaultObjectAcl.emplace_back()); });
  r.Object("encryption", [&](Reader& n) { read(n, out.Encryption.emplace()); });
  r.String("etag", out.Etag);
  r.Object("hierarchicalNamespace", [&](Reader& n) { read(n, out.HierarchicalNamespace.emplace()); });
  r.Object("iamConfiguration", [&](Reader& n) { read(n, out.IamConfiguration.emplace()); });
  r.String("id", out.Id);
  r.String("kind", out.Kind);
  r.StringMap("labels", out.Labels);
  r.Object("lifecycle", [&](Reader& n) { read(n, out.Lifecycle.emplace()); });
  r.String("location", out.Location);
  r.String("locationType", out.LocationType);
  r.Object("logging", [&](Reader& n) { read(n, out.Logging.emplace()); });
  r.Int64Text("metageneration", out.Metageneration);
  r.String("name", out.Name);
  r.Object("objectRetention", [&](Reader& n) { read(n, out.ObjectRetention.emplace()); });
  r.Object("owner", [&](Reader& n) { read(n, out.Owner.emplace()); });
  r.Uint64Text("projectNumber", out.ProjectNumber);
  r.Object("retentionPolicy", [&](Reader& n) { read(n, out.RetentionPolicy.emplace()); });
  r.String("rpo", out.Rpo);
  r.String("selfLink", out.SelfLink);
  r.Object("softDeletePolicy", [&](Reader& n) { read(n, out.SoftDeletePolicy.emplace()); });
  r.String("storageClass", out.StorageClass);
  r.String("timeCreated", out.TimeCreated);
  r.String("updated", out.Updated);
  r.Object("versioning", [&](Reader& n) { read(n, out.Versioning.emplace()); });
  r.Object("website", [&](Reader& n) { read(n, out.Website.emplace()); });
}

base::Result<std::string> ObjectCustomerEncryption::MarshalJSON() const {
  return gensupport::MarshalJSON(
      {{"EncryptionAlgorithm", "encryptionAlgorithm,omitempty", gensupport::Of(EncryptionAlgorithm)},
       {"KeySha256", "keySha256,omitempty", gensupport::Of(KeySha256)}},
      ForceSendFields, NullFields);
}

static void read(Reader& r, ObjectCustomerEncryption& out) {
  r.String("encryptionAlgorithm", out.EncryptionAlgorithm);
  r.String("keySha256", out.KeySha256);
}

base::Result<std::string> ObjectRetention::MarshalJSON() const {
  return gensupport::MarshalJSON({{"Mode", "mode,omitempty", gensupport::Of(Mode)},
                                  {"RetainUntilTime", "retainUntilTime,omitempty", gensupport::Of(RetainUntilTime)}},
                                 ForceSendFields, NullFields);
}

static void read(Reader& r, ObjectRetention& out) {
  r.String("mode", out.Mode);
  r.String("retainUntilTime", out.RetainUntilTime);
}

base::Result<std::string> Object::MarshalJSON() const {
  return gensupport::MarshalJSON(
      {{"Acl", "acl,omitempty", gensupport::Of(Acl)},
       {"Bucket", "bucket,omitempty", gensupport::Of(Bucket)},
       {"CacheControl", "cacheControl,omitempty", gensupport::Of(CacheControl)},
       {"ComponentCount", "componentCount,omitempty", gensupport::Of(ComponentCount)},
       {"ContentDisposition", "contentDisposition,omitempty", gensupport::Of(ContentDisposition)},
       {"ContentEncoding", "contentEncoding,omitempty", gensupport::Of(ContentEncoding)},
       {"ContentLanguage", "contentLanguage,omitempty", gensupport::Of(ContentLanguage)},
       {"ContentType", "contentType,omitempty", gensupport::Of(ContentType)},
       {"Crc32c", "crc32c,omitempty", gensupport::Of(Crc32c)},
       {"CustomTime", "customTime,omitempty", gensupport::Of(CustomTime)},
       {"CustomerEncryption", "customerEncryption,omitempty", gensupport::Of(CustomerEncryption)},
       {"Etag", "etag,omitempty", gensupport::Of(Etag)},
       {"EventBasedHold", "eventBasedHold,omitempty", gensupport::Of(EventBasedHold)},
       {"Generation", "generation,omitempty,string", gensupport::Of(Generation)},
       {"HardDeleteTime", "hardDeleteTime,omitempty", gensupport::Of(HardDeleteTime)},
       {"Id", "id,omitempty", gensupport::Of(Id)},
       {"Kind", "kind,omitempty", gensupport::Of(Kind)},
       {"KmsKeyName", "kmsKeyName,omitempty", gensupport::Of(KmsKeyName)},
       {"Md5Hash", "md5Hash,omitempty", gensupport::Of(Md5Hash)},
       {"MediaLink", "mediaLink,omitempty", gensupport::Of(MediaLink)},
       {"Metadata", "metadata,omitempty", gensupport::Of(Metadata)},
       {"Metageneration", "metageneration,omitempty,string", gensupport::Of(Metageneration)},
       {"Name", "name,omitempty", gensupport::Of(Name)},
       {"Owner", "owner,omitempty", gensupport::Of(Owner)},
       {"Retention", "retention,omitempty", gensupport::Of(Retention)},
       {"RetentionExpirationTime", "retentionExpirationTime,omitempty", gensupport::Of(RetentionExpirationTime)},
       {"SelfLink", "selfLink,omitempty", gensupport::Of(SelfLink)},
       {"Size", "size,omitempty,string", gensupport::Of(Size)},
       {"SoftDeleteTime", "softDeleteTime,omitempty", gensupport::Of(SoftDeleteTime)},
       {"StorageClass", "storageClass,omitempty", gensupport::Of(StorageClass)},
       {"TemporaryHold", "temporaryHold,omitempty", gensupport::Of(TemporaryHold)},
       {"TimeCreated", "timeCreated,omitempty", gensupport::Of(TimeCreated)},
       {"TimeDeleted", "timeDeleted,omitempty", gensupport::Of(TimeDeleted)},
       {"Updated", "updated,omitempty", gensupport::Of(Updated)}},
      ForceSendFields, NullFields);
}

static void read(Reader& r, Object& out) {
  r.Objects("acl", [&](Reader& n) { read(n, out.Acl.emplace_back()); });
  r.String("bucket", out.Bucket);
  r.String("cacheControl", out.CacheControl);
  r.Int64Text("componentCount", out.ComponentCount);
  r.String("contentDisposition", out.ContentDisposition);
  r.String("contentEncoding", out.ContentEncoding);
  r.String("contentLanguage", out.ContentLanguage);
  r.String("contentType", out.ContentType);
  r.String("crc32c", out.Crc32c);
  r.String("customTime", out.CustomTime);
  r.Object("customerEncryption", [&](Reader& n) { read(n, out.CustomerEncryption.emplace()); });
  r.String("etag", out.Etag);
  r.Bool("eventBasedHold", out.EventBasedHold);
  r.Int64Text("generation", out.Generation);
  r.String("hardDeleteTime", out.HardDeleteTime);
  r.String("id", out.Id);
  r.String("kind", out.Kind);
  r.String("kmsKeyName", out.KmsKeyName);
  r.String("md5Hash", out.Md5Hash);
  r.String("mediaLink", out.MediaLink);
  r.StringMap("metadata", out.Metadata);
  r.Int64Text("metageneration", out.Metageneration);
  r.String("name", out.Name);
  r.Object("owner", [&](Reader& n) { read(n, out.Owner.emplace()); });
  r.Object("retention", [&](Reader& n) { read(n, out.Retention.emplace()); });
  r.String("retentionExpirationTime", out.RetentionExpirationTime);
  r.String("selfLink", out.SelfLink);
  r.Uint64Text("size", out.Size);
  r.String("softDeleteTime", out.SoftDeleteTime);
  r.String("storageClass", out.StorageClass);
  r.Bool("temporaryHold", out.TemporaryHold);
  r.String("timeCreated", out.TimeCreated);
  r.String("timeDeleted", out.TimeDeleted);
  r.String("updated", out.Updated);
}

base::Result<std::string> Buckets::MarshalJSON() const {
  return gensupport::MarshalJSON({{"Items", "items,omitempty", gensupport::Of(Items)},
                                  {"Kind", "kind,omitempty", gensupport::Of(Kind)},
                                  {"NextPageToken", "nextPageToken,omitempty", gensupport::Of(NextPageToken)}},
                                 ForceSendFields, NullFields);
}

static void read(Reader& r, Buckets& out) {
  r.Objects("items", [&](Reader& n) { read(n, out.Items.emplace_back()); });
  r.String("kind", out.Kind);
  r.String("nextPageToken", out.NextPageToken);
}

base::Result<std::string> Objects::MarshalJSON() const {
  return gensupport::MarshalJSON({{"Items", "items,omitempty", gensupport::Of(Items)},
                                  {"Kind", "kind,omitempty", gensupport::Of(Kind)},
                                  {"NextPageToken", "nextPageToken,omitempty", gensupport::Of(NextPageToken)},
                                  {"Prefixes", "prefixes,omitempty", gensupport::Of(Prefixes)}},
                                 ForceSendFields, NullFields);
}

static void read(Reader& r, Objects& out) {
  r.Objects("items", [&](Reader& n) { read(n, out.Items.emplace_back()); });
  r.String("kind", out.Kind);
  r.String("nextPageToken", out.NextPageToken);
  r.Strings("prefixes", out.Prefixes);
}

base::Result<std::string> BucketAccessControls::MarshalJSON() const {
  return gensupport::MarshalJSON(
      {{"Items", "items,omitempty", gensupport::Of(Items)}, {"Kind", "kind,omitempty", gensupport::Of(Kind)}},
      ForceSendFields, NullFields);
}

static void read(Reader& r, BucketAccessControls& out) {
  r.Objects("items", [&](Reader& n) { read(n, out.Items.emplace_back()); });
  r.String("kind", out.Kind);
}

base::Result<std::string> ObjectAccessControls::MarshalJSON() const {
  return gensupport::MarshalJSON(
      {{"Items", "items,omitempty", gensupport::Of(Items)}, {"Kind", "kind,omitempty", gensupport::Of(Kind)}},
      ForceSendFields, NullFields);
}

static void read(Reader& r, ObjectAccessControls& out) {
  r.Objects("items", [&](Reader& n) { read(n, out.Items.emplace_back()); });
  r.String("kind", out.Kind);
}

base::Result<std::string> RewriteResponse::MarshalJSON() const {
  return gensupport::MarshalJSON(
      {{"Done", "done,omitempty", gensupport::Of(Done)},
       {"Kind", "kind,omitempty", gensupport::Of(Kind)},
       {"ObjectSize", "objectSize,omitempty,string", gensupport::Of(ObjectSize)},
       {"Resource", "resource,omitempty", gensupport::Of(Resource)},
       {"RewriteToken", "rewriteToken,omitempty", gensupport::Of(RewriteToken)},
       {"TotalBytesRewritten", "totalBytesRewritten,omitempty,string", gensupport::Of(TotalBytesRewritten)}},
      ForceSendFields, NullFields);
}

static void read(Reader& r, RewriteResponse& out) {
  r.Bool("done", out.Done);
  r.String("kind", out.Kind);
  r.Int64Text("objectSize", out.ObjectSize);
  r.Object("resource", [&](Reader& n) { read(n, out.Resource.emplace()); });
  r.String("rewriteToken", out.RewriteToken);
  r.Int64Text("totalBytesRewritten", out.TotalBytesRewritten);
}

base::Result<std::string> ComposeRequestSourceObjectsObjectPreconditions::MarshalJSON() const {
  return gensupport::MarshalJSON(
      {{"IfGenerationMatch", "ifGenerationMatch,omitempty,string", gensupport::Of(IfGenerationMatch)}}, ForceSendFields,
      NullFields);
}

base::Result<std::string> ComposeRequestSourceObjects::MarshalJSON() const {
  return gensupport::MarshalJSON(
      {{"Generation", "generation,omitempty,string", gensupport::Of(Generation)},
       {"Name", "name,omitempty", gensupport::Of(Name)},
       {"ObjectPreconditions", "objectPreconditions,omitempty", gensupport::Of(ObjectPreconditions)}},
      ForceSendFields, NullFields);
}

base::Result<std::string> ComposeRequest::MarshalJSON() const {
  return gensupport::MarshalJSON({{"Destination", "destination,omitempty", gensupport::Of(Destination)},
                                  {"Kind", "kind,omitempty", gensupport::Of(Kind)},
                                  {"SourceObjects", "sourceObjects,omitempty", gensupport::Of(SourceObjects)}},
                                 ForceSendFields, NullFields);
}

namespace {

}  // namespace

// ---- Service account, HMAC keys and IAM policies ----

static void read(Reader& r, ServiceAccount& out) {
  r.String("email_address", out.EmailAddress);
  r.String("kind", out.Kind);
}

base::Result<std::string> HmacKeyMetadata::MarshalJSON() const {
  return gensupport::MarshalJSON({{"AccessId", "accessId,omitempty", gensupport::Of(AccessId)},
                                  {"Etag", "etag,omitempty", gensupport::Of(Etag)},
                                  {"Id", "id,omitempty", gensupport::Of(Id)},
                                  {"Kind", "kind,omitempty", gensupport::Of(Kind)},
                                  {"ProjectId", "projectId,omitempty", gensupport::Of(ProjectId)},
                                  {"SelfLink", "selfLink,omitempty", gensupport::Of(SelfLink)},
                                  {"ServiceAccountEmail", "serviceAccountEmail,omitempty",
                                   gensupport::Of(ServiceAccountEmail)},
                                  {"State", "state,omitempty", gensupport::Of(State)},
                                  {"TimeCreated", "timeCreated,omitempty", gensupport::Of(TimeCreated)},
                                  {"Updated", "updated,omitempty", gensupport::Of(Updated)}},
                                 ForceSendFields, NullFields);
}

static void read(Reader& r, HmacKeyMetadata& out) {
  r.String("accessId", out.AccessId);
  r.String("etag", out.Etag);
  r.String("id", out.Id);
  r.String("kind", out.Kind);
  r.String("projectId", out.ProjectId);
  r.String("selfLink", out.SelfLink);
  r.String("serviceAccountEmail", out.ServiceAccountEmail);
  r.String("state", out.State);
  r.String("timeCreated", out.TimeCreated);
  r.String("updated", out.Updated);
}

static void read(Reader& r, HmacKey& out) {
  r.String("kind", out.Kind);
  r.Object("metadata", [&](Reader& n) { read(n, out.Metadata.emplace()); });
  r.String("secret", out.Secret);
}

static void read(Reader& r, HmacKeysMetadata& out) {
  r.Objects("items", [&](Reader& n) { read(n, out.Items.emplace_back()); });
  r.String("kind", out.Kind);
  r.String("nextPageToken", out.NextPageToken);
}

base::Result<std::string> Expr::MarshalJSON() const {
  return gensupport::MarshalJSON({{"Description", "description,omitempty", gensupport::Of(Description)},
                                  {"Expression", "expression,omitempty", gensupport::Of(Expression)},
                                  {"Location", "location,omitempty", gensupport::Of(Location)},
                                  {"Title", "title,omitempty", gensupport::Of(Title)}},
                                 ForceSendFields, NullFields);
}

static void read(Reader& r, Expr& out) {
  r.String("description", out.Description);
  r.String("expression", out.Expression);
  r.String("location", out.Location);
  r.String("title", out.Title);
}

base::Result<std::string> PolicyBindings::MarshalJSON() const {
  return gensupport::MarshalJSON({{"Condition", "condition,omitempty", gensupport::Of(Condition)},
                                  {"Members", "members,omitempty", gensupport::Of(Members)},
                                  {"Role", "role,omitempty", gensupport::Of(Role)}},
                                 ForceSendFields, NullFields);
}

static void read(Reader& r, PolicyBindings& out) {
  r.Object("condition", [&](Reader& n) { read(n, out.Condition.emplace()); });
  r.Strings("members", out.Members);
  r.String("role", out.Role);
}

base::Result<std::string> Policy::MarshalJSON() const {
  return gensupport::MarshalJSON({{"Bindings", "bindings,omitempty", gensupport::Of(Bindings)},
                                  {"Etag", "etag,omitempty", gensupport::Of(Etag)},
                                  {"Kind", "kind,omitempty", gensupport::Of(Kind)},
                                  {"ResourceId", "resourceId,omitempty", gensupport::Of(ResourceId)},
                                  {"Version", "version,omitempty", gensupport::Of(Version)}},
                                 ForceSendFields, NullFields);
}

static void read(Reader& r, Policy& out) {
  r.Objects("bindings", [&](Reader& n) { read(n, out.Bindings.emplace_back()); });
  r.String("etag", out.Etag);
  r.String("kind", out.Kind);
  r.String("resourceId", out.ResourceId);
  r.Int("version", out.Version);
}

static void read(Reader& r, TestIamPermissionsResponse& out) {
  r.String("kind", out.Kind);
  r.Strings("permissions", out.Permissions);
}

// ---- Notifications ----

base::Result<std::string> Notification::MarshalJSON() const {
  return gensupport::MarshalJSON(
      {{"CustomAttributes", "custom_attributes,omitempty", gensupport::Of(CustomAttributes)},
       {"Etag", "etag,omitempty", gensupport::Of(Etag)},
       {"EventTypes", "event_types,omitempty", gensupport::Of(EventTypes)},
       {"Id", "id,omitempty", gensupport::Of(Id)},
       {"Kind", "kind,omitempty", gensupport::Of(Kind)},
       {"ObjectNamePrefix", "object_name_prefix,omitempty", gensupport::Of(ObjectNamePrefix)},
       {"PayloadFormat", "payload_format,omitempty", gensupport::Of(PayloadFormat)},
       {"SelfLink", "selfLink,omitempty", gensupport::Of(SelfLink)},
       {"Topic", "topic,omitempty", gensupport::Of(Topic)}},
      ForceSendFields, NullFields);
}

static void read(Reader& r, Notification& out) {
  r.StringMap("custom_attributes", out.CustomAttributes);
  r.String("etag", out.Etag);
  r.Strings("event_types", out.EventTypes);
  r.String("id", out.Id);
  r.String("kind", out.Kind);
  r.String("object_name_prefix", out.ObjectNamePrefix);
  r.String("payload_format", out.PayloadFormat);
  r.String("selfLink", out.SelfLink);
  r.String("topic", out.Topic);
}

static void read(Reader& r, Notifications& out) {
  r.Objects("items", [&](Reader& n) { read(n, out.Items.emplace_back()); });
  r.String("kind", out.Kind);
}

namespace {

template <class T>
base::Error decode(const platform::strictjson::Value& v, T& out) {
  Reader r(v);
  read(r, out);
  return r.Err();
}

}  // namespace

base::Error Decode(const platform::strictjson::Value& v, Bucket& out) { return decode(v, out); }
base::Error Decode(const platform::strictjson::Value& v, Object& out) { return decode(v, out); }
base::Error Decode(const platform::strictjson::Value& v, BucketAccessControl& out) { return decode(v, out); }
base::Error Decode(const platform::strictjson::Value& v, ObjectAccessControl& out) { return decode(v, out); }
base::Error Decode(const platform::strictjson::Value& v, Buckets& out) { return decode(v, out); }
base::Error Decode(const platform::strictjson::Value& v, Objects& out) { return decode(v, out); }
base::Error Decode(const platform::strictjson::Value& v, BucketAccessControls& out) { return decode(v, out); }
base::Error Decode(const platform::strictjson::Value& v, ObjectAccessControls& out) { return decode(v, out); }
base::Error Decode(const platform::strictjson::Value& v, RewriteResponse& out) { return decode(v, out); }

base::Error Decode(const platform::strictjson::Value& v, ServiceAccount& out) { return decode(v, out); }
base::Error Decode(const platform::strictjson::Value& v, HmacKeyMetadata& out) { return decode(v, out); }
base::Error Decode(const platform::strictjson::Value& v, HmacKey& out) { return decode(v, out); }
base::Error Decode(const platform::strictjson::Value& v, HmacKeysMetadata& out) { return decode(v, out); }
base::Error Decode(const platform::strictjson::Value& v, Policy& out) { return decode(v, out); }
base::Error Decode(const platform::strictjson::Value& v, TestIamPermissionsResponse& out) { return decode(v, out); }

base::Error Decode(const platform::strictjson::Value& v, Notification& out) { return decode(v, out); }
base::Error Decode(const platform::strictjson::Value& v, Notifications& out) { return decode(v, out); }

}  // namespace cloud::storage::raw
