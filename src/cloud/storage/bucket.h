// Buckets as the object-storage client shows them (BucketAttrs) and changes them
// (BucketAttrsToUpdate), the access-control entries shared with objects, lifecycle rules, bucket
// preconditions, and the conversions from and to the JSON API's bucket resource.
//
// Answers are read leniently where the service's texts may be odd: an unparsable time becomes
// the zero time, an unknown enumeration name the value 0; only a retention policy's effective
// time that does not parse fails the conversion. Pure functions and plain values; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/result.h"
#include "cloud/platform/walltime/walltime.h"
#include "cloud/storage/conditions.h"
#include "cloud/storage/raw/records.h"

namespace cloud::storage {

using platform::walltime::Time;

// Who an access-control entry is for ("allUsers", "user-<email>", "project-owners-<n>", ...)
// and what it grants ("OWNER", "READER", "WRITER").
using ACLEntity = std::string;
using ACLRole = std::string;

struct ProjectTeam {
  std::string ProjectNumber{};
  std::string Team{};
  friend bool operator==(const ProjectTeam&, const ProjectTeam&) = default;
};

struct ACLRule {
  ACLEntity Entity{};
  std::string EntityID{};
  ACLRole Role{};
  std::string Domain{};
  std::string Email{};
  std::optional<storage::ProjectTeam> ProjectTeam{};
  friend bool operator==(const ACLRule&, const ACLRule&) = default;
};

// The older form of uniform bucket-level access.
struct BucketPolicyOnly {
  bool Enabled = false;
  Time LockedTime{};
  friend bool operator==(const BucketPolicyOnly&, const BucketPolicyOnly&) = default;
};

struct UniformBucketLevelAccess {
  bool Enabled = false;
  Time LockedTime{};
  friend bool operator==(const UniformBucketLevelAccess&, const UniformBucketLevelAccess&) = default;
};

enum class PublicAccessPrevention : int {
  Unknown = 0,
  Unspecified = 1,  // older name of Inherited
  Enforced = 2,
  Inherited = 3,
};
// "inherited" for Unspecified and Inherited, "enforced" for Enforced, "" otherwise.
std::string String(PublicAccessPrevention p);

// Recovery point objective of a dual-region bucket.
enum class RPO : int {
  Unknown = 0,
  Default = 1,
  AsyncTurbo = 2,
};
// "DEFAULT", "ASYNC_TURBO", "" otherwise.
std::string String(RPO r);

// Which object versions a lifecycle condition matches.
enum class Liveness : int {
  LiveAndArchived = 0,
  Live = 1,
  Archived = 2,
};

struct LifecycleAction {
  std::string Type{};  // "Delete", "SetStorageClass", "AbortIncompleteMultipartUpload"
  std::string StorageClass{};
  friend bool operator==(const LifecycleAction&, const LifecycleAction&) = default;
};

struct LifecycleCondition {
  // Matches every object, whatever the other fields say (sent as an age of 0).
  bool AllObjects = false;
  std::int64_t AgeInDays = 0;
  Time CreatedBefore{};  // only the date counts
  Time CustomTimeBefore{};
  std::int64_t DaysSinceCustomTime = 0;
  std::int64_t DaysSinceNoncurrentTime = 0;
  storage::Liveness Liveness = storage::Liveness::LiveAndArchived;
  std::vector<std::string> MatchesPrefix{};
  std::vector<std::string> MatchesStorageClasses{};
  std::vector<std::string> MatchesSuffix{};
  Time NoncurrentTimeBefore{};
  std::int64_t NumNewerVersions = 0;
  friend bool operator==(const LifecycleCondition&, const LifecycleCondition&) = default;
};

struct LifecycleRule {
  LifecycleAction Action{};
  LifecycleCondition Condition{};
  friend bool operator==(const LifecycleRule&, const LifecycleRule&) = default;
};

struct Lifecycle {
  std::vector<LifecycleRule> Rules{};
  friend bool operator==(const Lifecycle&, const Lifecycle&) = default;
};

struct RetentionPolicy {
  base::Duration RetentionPeriod{};
  Time EffectiveTime{};
  bool IsLocked = false;
  friend bool operator==(const RetentionPolicy&, const RetentionPolicy&) = default;
};

struct CORS {
  base::Duration MaxAge{};
  std::vector<std::string> Methods{};
  std::vector<std::string> Origins{};
  std::vector<std::string> ResponseHeaders{};
  friend bool operator==(const CORS&, const CORS&) = default;
};

struct BucketEncryption {
  std::string DefaultKMSKeyName{};
  friend bool operator==(const BucketEncryption&, const BucketEncryption&) = default;
};

struct BucketLogging {
  std::string LogBucket{};
  std::string LogObjectPrefix{};
  friend bool operator==(const BucketLogging&, const BucketLogging&) = default;
};

struct BucketWebsite {
  std::string MainPageSuffix{};
  std::string NotFoundPage{};
  friend bool operator==(const BucketWebsite&, const BucketWebsite&) = default;
};

struct CustomPlacementConfig {
  std::vector<std::string> DataLocations{};
  friend bool operator==(const CustomPlacementConfig&, const CustomPlacementConfig&) = default;
};

struct Autoclass {
  bool Enabled = false;
  Time ToggleTime{};
  std::string TerminalStorageClass{};
  Time TerminalStorageClassUpdateTime{};
  friend bool operator==(const Autoclass&, const Autoclass&) = default;
};

struct SoftDeletePolicy {
  Time EffectiveTime{};
  base::Duration RetentionDuration{};
  friend bool operator==(const SoftDeletePolicy&, const SoftDeletePolicy&) = default;
};

struct HierarchicalNamespace {
  bool Enabled = false;
  friend bool operator==(const HierarchicalNamespace&, const HierarchicalNamespace&) = default;
};

struct BucketAttrs {
  std::string Name{};
  std::vector<ACLRule> ACL{};
  storage::BucketPolicyOnly BucketPolicyOnly{};
  storage::UniformBucketLevelAccess UniformBucketLevelAccess{};
  storage::PublicAccessPrevention PublicAccessPrevention = storage::PublicAccessPrevention::Unknown;
  std::vector<ACLRule> DefaultObjectACL{};
  bool DefaultEventBasedHold = false;
  // Names of predefined access lists, sent with a creation only.
  std::string PredefinedACL{};
  std::string PredefinedDefaultObjectACL{};
  std::string Location{};
  std::optional<storage::CustomPlacementConfig> CustomPlacementConfig{};
  std::int64_t MetaGeneration = 0;
  std::string StorageClass{};
  Time Created{};
  Time Updated{};
  bool VersioningEnabled = false;
  std::map<std::string, std::string> Labels{};
  bool RequesterPays = false;
  storage::Lifecycle Lifecycle{};
  std::optional<storage::RetentionPolicy> RetentionPolicy{};
  std::vector<storage::CORS> CORS{};
  std::optional<BucketEncryption> Encryption{};
  std::optional<BucketLogging> Logging{};
  std::optional<BucketWebsite> Website{};
  std::string Etag{};
  std::string LocationType{};
  std::uint64_t ProjectNumber = 0;
  storage::RPO RPO = storage::RPO::Unknown;
  std::optional<storage::Autoclass> Autoclass{};
  std::string ObjectRetentionMode{};
  std::optional<storage::SoftDeletePolicy> SoftDeletePolicy{};
  std::optional<storage::HierarchicalNamespace> HierarchicalNamespace{};
  friend bool operator==(const BucketAttrs&, const BucketAttrs&) = default;
};

// The attributes of the service's bucket `b`; nothing for a null `b`. Fails only with the
// parse error of a retention policy's effective time.
base::Result<std::optional<BucketAttrs>> newBucket(const raw::Bucket* b);

// The creation body of a bucket.
raw::Bucket toRawBucket(const BucketAttrs& b);

// A change to a bucket's attributes; an absent field (or an empty text, or an enumeration 0)
// leaves that attribute as it is.
struct BucketAttrsToUpdate {
  std::optional<bool> VersioningEnabled{};
  std::optional<bool> RequesterPays{};
  std::optional<bool> DefaultEventBasedHold{};
  std::optional<storage::BucketPolicyOnly> BucketPolicyOnly{};
  std::optional<storage::UniformBucketLevelAccess> UniformBucketLevelAccess{};
  storage::PublicAccessPrevention PublicAccessPrevention = storage::PublicAccessPrevention::Unknown;
  std::string StorageClass{};
  // A period of 0 removes the policy.
  std::optional<storage::RetentionPolicy> RetentionPolicy{};
  // Present and empty removes every CORS entry.
  std::optional<std::vector<storage::CORS>> CORS{};
  // An empty key name removes the default key.
  std::optional<BucketEncryption> Encryption{};
  std::optional<storage::Lifecycle> Lifecycle{};
  // Both texts empty removes the block.
  std::optional<BucketLogging> Logging{};
  std::optional<BucketWebsite> Website{};
  // A predefined list replaces the bucket's access list (or default object access list).
  std::string PredefinedACL{};
  std::string PredefinedDefaultObjectACL{};
  storage::RPO RPO = storage::RPO::Unknown;
  std::optional<storage::Autoclass> Autoclass{};
  // A duration of 0 removes the policy.
  std::optional<storage::SoftDeletePolicy> SoftDeletePolicy{};

  // Records a label to set; a later DeleteLabel of the same name wins.
  void SetLabel(std::string name, std::string value);
  // Records a label to delete.
  void DeleteLabel(std::string name);

  // Access lists kept for callers that send them apart; not part of the patch body.
  std::vector<ACLRule> acl{};
  std::vector<ACLRule> defaultObjectACL{};
  std::optional<std::map<std::string, std::string>> setLabels{};
  std::optional<std::set<std::string>> deleteLabels{};
};

// The patch body of an update.
raw::Bucket toRawBucket(const BucketAttrsToUpdate& ua);

// Preconditions of a bucket request; 0 is a condition not set.
struct BucketConditions {
  std::int64_t MetagenerationMatch = 0;
  std::int64_t MetagenerationNotMatch = 0;

  // "storage: <label>: empty conditions" with neither set, "storage: <label>: multiple
  // conditions specified for metageneration" with both.
  base::Error validate(std::string_view label) const;
};

// Validates `conds` (nothing to do when null) and sets the one condition on `req`;
// "storage: <label>: ifMetagenerationMatch not supported" (or ...NotMatch) when the request
// does not offer it.
base::Error applyBucketConds(std::string_view label, const BucketConditions* conds, ConditionedRequest& req);

// ---- Piecewise conversions ----

// Access-control entries of answers, and the entity and role of each rule for bodies.
std::vector<ACLRule> toBucketACLRules(const std::vector<raw::BucketAccessControl>& items);
std::vector<ACLRule> toObjectACLRules(const std::vector<raw::ObjectAccessControl>& items);
std::vector<raw::BucketAccessControl> toRawBucketACL(const std::vector<ACLRule>& rules);
std::vector<raw::ObjectAccessControl> toRawObjectACL(const std::vector<ACLRule>& rules);

base::Result<std::optional<RetentionPolicy>> toRetentionPolicy(const raw::BucketRetentionPolicy* rp);
Lifecycle toLifecycle(const raw::BucketLifecycle* rl);
raw::BucketLifecycle toRawLifecycle(const Lifecycle& l);
BucketPolicyOnly toBucketPolicyOnly(const raw::BucketIamConfiguration* ic);
UniformBucketLevelAccess toUniformBucketLevelAccess(const raw::BucketIamConfiguration* ic);
std::optional<Autoclass> toAutoclassFromRaw(const raw::BucketAutoclass* a);
std::optional<SoftDeletePolicy> toSoftDeletePolicyFromRaw(const raw::BucketSoftDeletePolicy* p);

// An RFC 3339 time of an answer; the zero time for an empty or unparsable text.
Time parseTimeOrZero(std::string_view text);
// The whole seconds of `d`, truncated toward zero.
std::int64_t wholeSeconds(base::Duration d);

}  // namespace cloud::storage
