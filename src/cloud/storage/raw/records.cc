/*
 * Turns the service's records into JSON and back, driven by one field table per record type.
 * Writing starts at a record's MarshalJSON, which passes through marshalRecord to the encoder
 * together with the record's ForceSendFields and NullFields. Reading starts at Decode, which puts
 * a Reader over the JSON value and walks the same table, picking the way to read by each member's
 * type and going back through readRecord for nested records and lists. The Reader's error is
 * returned after the whole walk, so a failed decode can leave the record partly filled. A member
 * without a table row is neither written nor read.
 */
#include "cloud/storage/raw/records.h"

#include <tuple>
#include <type_traits>

#include "cloud/transport/gensupport/json.h"

namespace cloud::storage::raw {
namespace gensupport = transport::gensupport;
using platform::strictjson::Reader;

// Every record is described once, as a table of its fields (recordFields below), from which both
// MarshalJSON and Decode work: the writer hands each field's name, tag and value to the JSON
// encoder in table order, the reader reads each member by the JSON name its tag begins with, in
// the form the member's type gives it.

namespace {

// How the reader takes a member: as its type gives it (a 64-bit integer from a JSON number or a
// decimal text), or a 64-bit integer from a JSON number only.
enum class MemberRead { kAsType, kNumberOnly };

// One field of the record R: its name as ForceSendFields and NullFields give it, its "json" tag
// (the member's JSON name, then the encoder's options), the member and how it is read.
template <class R, class M>
struct RecordField {
  // Must be spelled like the C++ member ("ProjectNumber", not "projectNumber"), because this is
  // the spelling used in the two lists. Both this and the tag view string literals in the tables,
  // so a copied row never dangles.
  std::string_view name;
  // The encoder gets the whole tag, while the reader uses just the part before the first comma.
  // With omitempty an empty value is left out unless ForceSendFields names the field; with string
  // an integer is written as decimal text, so 42 becomes "42" in quotes.
  std::string_view tag;
  // A pointer to member rather than a value, so that one table serves both a const record being
  // written and a mutable one being read.
  M R::*member;
  // Has an effect just for std::int64_t members; readField does not look at it for other types.
  MemberRead read = MemberRead::kAsType;

  // For "generation,omitempty,string" the comma is found at 10 and the result is "generation".
  // Without a comma find gives npos and substr returns the whole tag, so a bare name works too.
  std::string_view json() const { return tag.substr(0, tag.find(',')); }
};
// Deduces R and M from the member pointer, so a table row spells out neither. The default argument
// lets a row of three values match; the field's own initializer then sets read.
template <class R, class M>
RecordField(std::string_view, std::string_view, M R::*, MemberRead = MemberRead::kAsType) -> RecordField<R, M>;

// Declared ahead because the readMember templates for nested records call it, while its definition
// comes after the tables it walks.
template <class R>
void readRecord(Reader& r, R& out);

// The overloads from here on are chosen at compile time by the member's type, so changing a
// member's type in the record changes how it is read without any edit to its table. They have to
// stand above readField: for a standard type such as std::string, argument-dependent lookup would
// not find an overload added further down.
void readMember(Reader& r, std::string_view name, std::string& out) { r.String(name, out); }
void readMember(Reader& r, std::string_view name, bool& out) { r.Bool(name, out); }
// Both this and the optional template below match std::optional<bool>. The non-template wins,
// which keeps a boolean from being treated as a nested record; the same holds for the optional
// number.
void readMember(Reader& r, std::string_view name, std::optional<bool>& out) { r.Bool(name, out); }
// Takes both number forms whatever the tag says: the string option guides the writer alone, so a
// row with or without it is read the same way.
void readMember(Reader& r, std::string_view name, std::int64_t& out) { r.Int64Text(name, out); }
void readMember(Reader& r, std::string_view name, std::uint64_t& out) { r.Uint64Text(name, out); }
void readMember(Reader& r, std::string_view name, Strings& out) { r.Strings(name, out); }
// A map of free keys, such as labels, has no table of its own; its keys come from the JSON and are
// kept as they are.
void readMember(Reader& r, std::string_view name, std::map<std::string, std::string>& out) {
  r.StringMap(name, out);
}

// An optional number: set when the member is present and not null.
void readMember(Reader& r, std::string_view name, std::optional<std::int64_t>& out) {
  // Looks at the raw value first, because Int64Text writes into a plain integer and so could not
  // show whether the member was there. An absent member leaves out as it was, while a 0 in the
  // JSON gives an optional that holds 0.
  std::optional<platform::strictjson::Value> v;
  r.Any(name, v);
  if (!v) return;
  // Read into a local, so that out does not become set before the number is known to be good.
  std::int64_t n = 0;
  r.Int64Text(name, n);
  // Err() speaks for the whole Reader, so an error that it already holds from an earlier member
  // also keeps this one unset.
  if (!r.Err()) out = n;
}

// A nested record, and a list of them.
template <class T>
void readMember(Reader& r, std::string_view name, std::optional<T>& out) {
  // The record is created inside the callback, so out becomes set when the Reader hands over an
  // object and not before. emplace() drops any earlier value, and the nested fields are then read
  // straight into the new record.
  r.Object(name, [&](Reader& n) { readRecord(n, out.emplace()); });
}
// Any vector without an overload of its own lands here, and its element type must then have a
// recordFields table, or the build fails.
template <class T>
void readMember(Reader& r, std::string_view name, std::vector<T>& out) {
  // Elements are appended in the order the Reader gives them and nothing clears the list first: a
  // list that holds 2 elements and reads 2 more ends with 4. The reference from emplace_back()
  // stays good because this vector does not grow again until the element has been read.
  r.Objects(name, [&](Reader& n) { readRecord(n, out.emplace_back()); });
}

// Joins one table row to the record: the row gives the JSON name and the place, and the record
// gives the storage. It returns nothing, so a failure is known to the Reader alone.
template <class R, class M>
void readField(Reader& r, const RecordField<R, M>& field, R& out) {
  // The choice between the two number forms exists for this type alone. Being a constexpr test, it
  // keeps the r.Int call out of the instantiations for strings, lists and records, where the
  // member would not fit it.
  if constexpr (std::is_same_v<M, std::int64_t>) {
    if (field.read == MemberRead::kNumberOnly) {
      r.Int(field.json(), out.*field.member);
      return;
    }
  }
  // The dot binds tighter than the pointer-to-member operator, so this is out.*(field.member) and
  // needs no parentheses. A member type that no readMember takes stops the build here instead of
  // being skipped at run time.
  readMember(r, field.json(), out.*field.member);
}

// Declared before the tables so that each MarshalJSON can stand next to its own table; the body
// follows once every table has been seen.
template <class R>
base::Result<std::string> marshalRecord(const R& record);

}  // namespace

// The parameter is an empty tag that selects the table by record type, so no record object is
// needed to get it. A table refers to its own record's members and to no other table, so the
// tables may stand in any order; nesting comes from the member types.
static constexpr auto recordFields(std::type_identity<AccessControlProjectTeam>) {
  using R = AccessControlProjectTeam;
  // Each row may have a different member type and therefore a different RecordField type, which is
  // why the rows form a tuple and not an array. projectNumber lacks the string option here,
  // whereas the row of the same name in Bucket has it.
  return std::tuple{
      RecordField{"ProjectNumber", "projectNumber,omitempty", &R::ProjectNumber},
      RecordField{"Team", "team,omitempty", &R::Team}};
}
// To add a field, declare the member in the record and add one row to the table above; this line
// and the reading side then pick it up unchanged.
base::Result<std::string> AccessControlProjectTeam::MarshalJSON() const { return marshalRecord(*this); }

static constexpr auto recordFields(std::type_identity<BucketAccessControl>) {
  using R = BucketAccessControl;
  return std::tuple{
      RecordField{"Bucket", "bucket,omitempty", &R::Bucket},
      RecordField{"Domain", "domain,omitempty", &R::Domain},
      RecordField{"Email", "email,omitempty", &R::Email},
      RecordField{"Entity", "entity,omitempty", &R::Entity},
      RecordField{"EntityId", "entityId,omitempty", &R::EntityId},
      RecordField{"Etag", "etag,omitempty", &R::Etag},
      RecordField{"Id", "id,omitempty", &R::Id},
      RecordField{"Kind", "kind,omitempty", &R::Kind},
      RecordField{"ProjectTeam", "projectTeam,omitempty", &R::ProjectTeam},
      RecordField{"Role", "role,omitempty", &R::Role},
      RecordField{"SelfLink", "selfLink,omitempty", &R::SelfLink}};
}
base::Result<std::string> BucketAccessControl::MarshalJSON() const { return marshalRecord(*this); }

static constexpr auto recordFields(std::type_identity<ObjectAccessControl>) {
  using R = ObjectAccessControl;
  // Has the rows of BucketAccessControl plus generation and object. The two tables share nothing,
  // so a change to a common field has to be made in both.
  return std::tuple{
      RecordField{"Bucket", "bucket,omitempty", &R::Bucket},
      RecordField{"Domain", "domain,omitempty", &R::Domain},
      RecordField{"Email", "email,omitempty", &R::Email},
      RecordField{"Entity", "entity,omitempty", &R::Entity},
      RecordField{"EntityId", "entityId,omitempty", &R::EntityId},
      RecordField{"Etag", "etag,omitempty", &R::Etag},
      RecordField{"Generation", "generation,omitempty,string", &R::Generation},
      RecordField{"Id", "id,omitempty", &R::Id},
      RecordField{"Kind", "kind,omitempty", &R::Kind},
      RecordField{"Object", "object,omitempty", &R::Object},
      RecordField{"ProjectTeam", "projectTeam,omitempty", &R::ProjectTeam},
      RecordField{"Role", "role,omitempty", &R::Role},
      RecordField{"SelfLink", "selfLink,omitempty", &R::SelfLink}};
}
base::Result<std::string> ObjectAccessControl::MarshalJSON() const { return marshalRecord(*this); }

static constexpr auto recordFields(std::type_identity<ResourceOwner>) {
  using R = ResourceOwner;
  return std::tuple{
      RecordField{"Entity", "entity,omitempty", &R::Entity},
      RecordField{"EntityId", "entityId,omitempty", &R::EntityId}};
}
base::Result<std::string> ResourceOwner::MarshalJSON() const { return marshalRecord(*this); }

static constexpr auto recordFields(std::type_identity<BucketAutoclass>) {
  using R = BucketAutoclass;
  // The two time fields have plain names without options beyond omitempty; they pass through in
  // the form the member holds, with no time parsing in this code.
  return std::tuple{
      RecordField{"Enabled", "enabled,omitempty", &R::Enabled},
      RecordField{"TerminalStorageClass", "terminalStorageClass,omitempty", &R::TerminalStorageClass},
      RecordField{"TerminalStorageClassUpdateTime", "terminalStorageClassUpdateTime,omitempty", &R::TerminalStorageClassUpdateTime},
      RecordField{"ToggleTime", "toggleTime,omitempty", &R::ToggleTime}};
}
base::Result<std::string> BucketAutoclass::MarshalJSON() const { return marshalRecord(*this); }

static constexpr auto recordFields(std::type_identity<BucketBilling>) {
  using R = BucketBilling;
  return std::tuple{
      RecordField{"RequesterPays", "requesterPays,omitempty", &R::RequesterPays}};
}
base::Result<std::string> BucketBilling::MarshalJSON() const { return marshalRecord(*this); }

static constexpr auto recordFields(std::type_identity<BucketCors>) {
  using R = BucketCors;
  // maxAgeSeconds has no string option, so 3600 is written as a bare number, unlike the retention
  // periods further down, which are written in quotes.
  return std::tuple{
      RecordField{"MaxAgeSeconds", "maxAgeSeconds,omitempty", &R::MaxAgeSeconds},
      RecordField{"Method", "method,omitempty", &R::Method},
      RecordField{"Origin", "origin,omitempty", &R::Origin},
      RecordField{"ResponseHeader", "responseHeader,omitempty", &R::ResponseHeader}};
}
base::Result<std::string> BucketCors::MarshalJSON() const { return marshalRecord(*this); }

static constexpr auto recordFields(std::type_identity<BucketCustomPlacementConfig>) {
  using R = BucketCustomPlacementConfig;
  return std::tuple{
      RecordField{"DataLocations", "dataLocations,omitempty", &R::DataLocations}};
}
base::Result<std::string> BucketCustomPlacementConfig::MarshalJSON() const { return marshalRecord(*this); }

static constexpr auto recordFields(std::type_identity<BucketEncryption>) {
  using R = BucketEncryption;
  return std::tuple{
      RecordField{"DefaultKmsKeyName", "defaultKmsKeyName,omitempty", &R::DefaultKmsKeyName}};
}
base::Result<std::string> BucketEncryption::MarshalJSON() const { return marshalRecord(*this); }

static constexpr auto recordFields(std::type_identity<BucketHierarchicalNamespace>) {
  using R = BucketHierarchicalNamespace;
  // To send an empty Enabled, a caller lists "Enabled" in this nested record's own
  // ForceSendFields; marshalRecord looks at the lists of the record it is given, not at those of
  // the record around it.
  return std::tuple{
      RecordField{"Enabled", "enabled,omitempty", &R::Enabled}};
}
base::Result<std::string> BucketHierarchicalNamespace::MarshalJSON() const { return marshalRecord(*this); }

static constexpr auto recordFields(std::type_identity<BucketUniformAccess>) {
  using R = BucketUniformAccess;
  return std::tuple{
      RecordField{"Enabled", "enabled,omitempty", &R::Enabled},
      RecordField{"LockedTime", "lockedTime,omitempty", &R::LockedTime}};
}
base::Result<std::string> BucketUniformAccess::MarshalJSON() const { return marshalRecord(*this); }

static constexpr auto recordFields(std::type_identity<BucketIamConfiguration>) {
  using R = BucketIamConfiguration;
  // bucketPolicyOnly and uniformBucketLevelAccess are separate members with separate rows. Nothing
  // here copies one to the other, so a caller that wants both in the JSON has to fill both.
  return std::tuple{
      RecordField{"BucketPolicyOnly", "bucketPolicyOnly,omitempty", &R::BucketPolicyOnly},
      RecordField{"PublicAccessPrevention", "publicAccessPrevention,omitempty", &R::PublicAccessPrevention},
      RecordField{"UniformBucketLevelAccess", "uniformBucketLevelAccess,omitempty", &R::UniformBucketLevelAccess}};
}
base::Result<std::string> BucketIamConfiguration::MarshalJSON() const { return marshalRecord(*this); }

static constexpr auto recordFields(std::type_identity<BucketLifecycleRuleAction>) {
  using R = BucketLifecycleRuleAction;
  return std::tuple{
      RecordField{"StorageClass", "storageClass,omitempty", &R::StorageClass},
      RecordField{"Type", "type,omitempty", &R::Type}};
}
base::Result<std::string> BucketLifecycleRuleAction::MarshalJSON() const { return marshalRecord(*this); }

static constexpr auto recordFields(std::type_identity<BucketLifecycleRuleCondition>) {
  using R = BucketLifecycleRuleCondition;
  // None of these tags has the string option, so a numeric condition such as an age of 30 is
  // written as 30 and not as "30". The conditions are independent rows, and no check is made here
  // of which ones are set together.
  return std::tuple{
      RecordField{"Age", "age,omitempty", &R::Age},
      RecordField{"CreatedBefore", "createdBefore,omitempty", &R::CreatedBefore},
      RecordField{"CustomTimeBefore", "customTimeBefore,omitempty", &R::CustomTimeBefore},
      RecordField{"DaysSinceCustomTime", "daysSinceCustomTime,omitempty", &R::DaysSinceCustomTime},
      RecordField{"DaysSinceNoncurrentTime", "daysSinceNoncurrentTime,omitempty", &R::DaysSinceNoncurrentTime},
      RecordField{"IsLive", "isLive,omitempty", &R::IsLive},
      RecordField{"MatchesPattern", "matchesPattern,omitempty", &R::MatchesPattern},
      RecordField{"MatchesPrefix", "matchesPrefix,omitempty", &R::MatchesPrefix},
      RecordField{"MatchesStorageClass", "matchesStorageClass,omitempty", &R::MatchesStorageClass},
      RecordField{"MatchesSuffix", "matchesSuffix,omitempty", &R::MatchesSuffix},
      RecordField{"NoncurrentTimeBefore", "noncurrentTimeBefore,omitempty", &R::NoncurrentTimeBefore},
      RecordField{"NumNewerVersions", "numNewerVersions,omitempty", &R::NumNewerVersions}};
}
base::Result<std::string> BucketLifecycleRuleCondition::MarshalJSON() const { return marshalRecord(*this); }

static constexpr auto recordFields(std::type_identity<BucketLifecycleRule>) {
  using R = BucketLifecycleRule;
  // Action and condition are written by their own tables, so a change to either shape is made
  // there and not in this one.
  return std::tuple{
      RecordField{"Action", "action,omitempty", &R::Action},
      RecordField{"Condition", "condition,omitempty", &R::Condition}};
}
base::Result<std::string> BucketLifecycleRule::MarshalJSON() const { return marshalRecord(*this); }

static constexpr auto recordFields(std::type_identity<BucketLifecycle>) {
  using R = BucketLifecycle;
  return std::tuple{
      RecordField{"Rule", "rule,omitempty", &R::Rule}};
}
base::Result<std::string> BucketLifecycle::MarshalJSON() const { return marshalRecord(*this); }

static constexpr auto recordFields(std::type_identity<BucketLogging>) {
  using R = BucketLogging;
  return std::tuple{
      RecordField{"LogBucket", "logBucket,omitempty", &R::LogBucket},
      RecordField{"LogObjectPrefix", "logObjectPrefix,omitempty", &R::LogObjectPrefix}};
}
base::Result<std::string> BucketLogging::MarshalJSON() const { return marshalRecord(*this); }

static constexpr auto recordFields(std::type_identity<BucketObjectRetention>) {
  using R = BucketObjectRetention;
  // Not to be confused with the table for ObjectRetention, which has retainUntilTime as well; the
  // record type in the tag parameter keeps the two apart.
  return std::tuple{
      RecordField{"Mode", "mode,omitempty", &R::Mode}};
}
base::Result<std::string> BucketObjectRetention::MarshalJSON() const { return marshalRecord(*this); }

static constexpr auto recordFields(std::type_identity<BucketRetentionPolicy>) {
  using R = BucketRetentionPolicy;
  // retentionPeriod goes out as decimal text, so 86400 seconds becomes "86400" in quotes. The
  // string option sits after omitempty, and the reader cuts both off.
  return std::tuple{
      RecordField{"EffectiveTime", "effectiveTime,omitempty", &R::EffectiveTime},
      RecordField{"IsLocked", "isLocked,omitempty", &R::IsLocked},
      RecordField{"RetentionPeriod", "retentionPeriod,omitempty,string", &R::RetentionPeriod}};
}
base::Result<std::string> BucketRetentionPolicy::MarshalJSON() const { return marshalRecord(*this); }

static constexpr auto recordFields(std::type_identity<BucketSoftDeletePolicy>) {
  using R = BucketSoftDeletePolicy;
  // Seven days are 604800 seconds, written as "604800" in quotes. Dropping the string option would
  // change the JSON type that the request carries, although reading would go on working.
  return std::tuple{
      RecordField{"EffectiveTime", "effectiveTime,omitempty", &R::EffectiveTime},
      RecordField{"RetentionDurationSeconds", "retentionDurationSeconds,omitempty,string", &R::RetentionDurationSeconds}};
}
base::Result<std::string> BucketSoftDeletePolicy::MarshalJSON() const { return marshalRecord(*this); }

static constexpr auto recordFields(std::type_identity<BucketVersioning>) {
  using R = BucketVersioning;
  return std::tuple{
      RecordField{"Enabled", "enabled,omitempty", &R::Enabled}};
}
base::Result<std::string> BucketVersioning::MarshalJSON() const { return marshalRecord(*this); }

static constexpr auto recordFields(std::type_identity<BucketWebsite>) {
  using R = BucketWebsite;
  return std::tuple{
      RecordField{"MainPageSuffix", "mainPageSuffix,omitempty", &R::MainPageSuffix},
      RecordField{"NotFoundPage", "notFoundPage,omitempty", &R::NotFoundPage}};
}
base::Result<std::string> BucketWebsite::MarshalJSON() const { return marshalRecord(*this); }

static constexpr auto recordFields(std::type_identity<Bucket>) {
  using R = Bucket;
  // Fields that the service fills in, such as etag and timeCreated, stand beside those a caller
  // sets, and the writer does not tell them apart. A record that was read and then used as the
  // body of a patch would send them all back, so a patch body is best filled with just the fields
  // to change.
  return std::tuple{
      RecordField{"Acl", "acl,omitempty", &R::Acl},
      RecordField{"Autoclass", "autoclass,omitempty", &R::Autoclass},
      RecordField{"Billing", "billing,omitempty", &R::Billing},
      RecordField{"Cors", "cors,omitempty", &R::Cors},
      RecordField{"CustomPlacementConfig", "customPlacementConfig,omitempty", &R::CustomPlacementConfig},
      RecordField{"DefaultEventBasedHold", "defaultEventBasedHold,omitempty", &R::DefaultEventBasedHold},
      RecordField{"DefaultObjectAcl", "defaultObjectAcl,omitempty", &R::DefaultObjectAcl},
      RecordField{"Encryption", "encryption,omitempty", &R::Encryption},
      RecordField{"Etag", "etag,omitempty", &R::Etag},
      RecordField{"HierarchicalNamespace", "hierarchicalNamespace,omitempty", &R::HierarchicalNamespace},
      RecordField{"IamConfiguration", "iamConfiguration,omitempty", &R::IamConfiguration},
      RecordField{"Id", "id,omitempty", &R::Id},
      RecordField{"Kind", "kind,omitempty", &R::Kind},
      RecordField{"Labels", "labels,omitempty", &R::Labels},
      RecordField{"Lifecycle", "lifecycle,omitempty", &R::Lifecycle},
      RecordField{"Location", "location,omitempty", &R::Location},
      RecordField{"LocationType", "locationType,omitempty", &R::LocationType},
      RecordField{"Logging", "logging,omitempty", &R::Logging},
      RecordField{"Metageneration", "metageneration,omitempty,string", &R::Metageneration},
      RecordField{"Name", "name,omitempty", &R::Name},
      RecordField{"ObjectRetention", "objectRetention,omitempty", &R::ObjectRetention},
      RecordField{"Owner", "owner,omitempty", &R::Owner},
      RecordField{"ProjectNumber", "projectNumber,omitempty,string", &R::ProjectNumber},
      RecordField{"RetentionPolicy", "retentionPolicy,omitempty", &R::RetentionPolicy},
      RecordField{"Rpo", "rpo,omitempty", &R::Rpo},
      RecordField{"SelfLink", "selfLink,omitempty", &R::SelfLink},
      RecordField{"SoftDeletePolicy", "softDeletePolicy,omitempty", &R::SoftDeletePolicy},
      RecordField{"StorageClass", "storageClass,omitempty", &R::StorageClass},
      RecordField{"TimeCreated", "timeCreated,omitempty", &R::TimeCreated},
      RecordField{"Updated", "updated,omitempty", &R::Updated},
      RecordField{"Versioning", "versioning,omitempty", &R::Versioning},
      RecordField{"Website", "website,omitempty", &R::Website}};
}
base::Result<std::string> Bucket::MarshalJSON() const { return marshalRecord(*this); }

static constexpr auto recordFields(std::type_identity<ObjectCustomerEncryption>) {
  using R = ObjectCustomerEncryption;
  return std::tuple{
      RecordField{"EncryptionAlgorithm", "encryptionAlgorithm,omitempty", &R::EncryptionAlgorithm},
      RecordField{"KeySha256", "keySha256,omitempty", &R::KeySha256}};
}
base::Result<std::string> ObjectCustomerEncryption::MarshalJSON() const { return marshalRecord(*this); }

static constexpr auto recordFields(std::type_identity<ObjectRetention>) {
  using R = ObjectRetention;
  return std::tuple{
      RecordField{"Mode", "mode,omitempty", &R::Mode},
      RecordField{"RetainUntilTime", "retainUntilTime,omitempty", &R::RetainUntilTime}};
}
base::Result<std::string> ObjectRetention::MarshalJSON() const { return marshalRecord(*this); }

static constexpr auto recordFields(std::type_identity<Object>) {
  using R = Object;
  // generation, metageneration and size are written as quoted decimal text, since such 64-bit
  // values can pass 2^53, beyond which a parser that uses doubles loses digits. componentCount is
  // written as a bare number.
  return std::tuple{
      RecordField{"Acl", "acl,omitempty", &R::Acl},
      RecordField{"Bucket", "bucket,omitempty", &R::Bucket},
      RecordField{"CacheControl", "cacheControl,omitempty", &R::CacheControl},
      RecordField{"ComponentCount", "componentCount,omitempty", &R::ComponentCount},
      RecordField{"ContentDisposition", "contentDisposition,omitempty", &R::ContentDisposition},
      RecordField{"ContentEncoding", "contentEncoding,omitempty", &R::ContentEncoding},
      RecordField{"ContentLanguage", "contentLanguage,omitempty", &R::ContentLanguage},
      RecordField{"ContentType", "contentType,omitempty", &R::ContentType},
      RecordField{"Crc32c", "crc32c,omitempty", &R::Crc32c},
      RecordField{"CustomTime", "customTime,omitempty", &R::CustomTime},
      RecordField{"CustomerEncryption", "customerEncryption,omitempty", &R::CustomerEncryption},
      RecordField{"Etag", "etag,omitempty", &R::Etag},
      RecordField{"EventBasedHold", "eventBasedHold,omitempty", &R::EventBasedHold},
      RecordField{"Generation", "generation,omitempty,string", &R::Generation},
      RecordField{"HardDeleteTime", "hardDeleteTime,omitempty", &R::HardDeleteTime},
      RecordField{"Id", "id,omitempty", &R::Id},
      RecordField{"Kind", "kind,omitempty", &R::Kind},
      RecordField{"KmsKeyName", "kmsKeyName,omitempty", &R::KmsKeyName},
      RecordField{"Md5Hash", "md5Hash,omitempty", &R::Md5Hash},
      RecordField{"MediaLink", "mediaLink,omitempty", &R::MediaLink},
      RecordField{"Metadata", "metadata,omitempty", &R::Metadata},
      RecordField{"Metageneration", "metageneration,omitempty,string", &R::Metageneration},
      RecordField{"Name", "name,omitempty", &R::Name},
      RecordField{"Owner", "owner,omitempty", &R::Owner},
      RecordField{"Retention", "retention,omitempty", &R::Retention},
      RecordField{"RetentionExpirationTime", "retentionExpirationTime,omitempty", &R::RetentionExpirationTime},
      RecordField{"SelfLink", "selfLink,omitempty", &R::SelfLink},
      RecordField{"Size", "size,omitempty,string", &R::Size},
      RecordField{"SoftDeleteTime", "softDeleteTime,omitempty", &R::SoftDeleteTime},
      RecordField{"StorageClass", "storageClass,omitempty", &R::StorageClass},
      RecordField{"TemporaryHold", "temporaryHold,omitempty", &R::TemporaryHold},
      RecordField{"TimeCreated", "timeCreated,omitempty", &R::TimeCreated},
      RecordField{"TimeDeleted", "timeDeleted,omitempty", &R::TimeDeleted},
      RecordField{"Updated", "updated,omitempty", &R::Updated}};
}
base::Result<std::string> Object::MarshalJSON() const { return marshalRecord(*this); }

static constexpr auto recordFields(std::type_identity<Buckets>) {
  using R = Buckets;
  // Each element of items is read by the table of its own record type, and its nested records by
  // theirs, so one page is decoded in a single walk.
  return std::tuple{
      RecordField{"Items", "items,omitempty", &R::Items},
      RecordField{"Kind", "kind,omitempty", &R::Kind},
      RecordField{"NextPageToken", "nextPageToken,omitempty", &R::NextPageToken}};
}
base::Result<std::string> Buckets::MarshalJSON() const { return marshalRecord(*this); }

static constexpr auto recordFields(std::type_identity<Objects>) {
  using R = Objects;
  // Differs from the bucket page by prefixes. A listing grouped by a delimiter can return prefixes
  // and no items, so an empty Items does not mean an empty page.
  return std::tuple{
      RecordField{"Items", "items,omitempty", &R::Items},
      RecordField{"Kind", "kind,omitempty", &R::Kind},
      RecordField{"NextPageToken", "nextPageToken,omitempty", &R::NextPageToken},
      RecordField{"Prefixes", "prefixes,omitempty", &R::Prefixes}};
}
base::Result<std::string> Objects::MarshalJSON() const { return marshalRecord(*this); }

static constexpr auto recordFields(std::type_identity<BucketAccessControls>) {
  using R = BucketAccessControls;
  // There is no nextPageToken row here or in the object list below, so an access control list is
  // read as one complete answer, without paging.
  return std::tuple{
      RecordField{"Items", "items,omitempty", &R::Items},
      RecordField{"Kind", "kind,omitempty", &R::Kind}};
}
base::Result<std::string> BucketAccessControls::MarshalJSON() const { return marshalRecord(*this); }

static constexpr auto recordFields(std::type_identity<ObjectAccessControls>) {
  using R = ObjectAccessControls;
  return std::tuple{
      RecordField{"Items", "items,omitempty", &R::Items},
      RecordField{"Kind", "kind,omitempty", &R::Kind}};
}
base::Result<std::string> ObjectAccessControls::MarshalJSON() const { return marshalRecord(*this); }

static constexpr auto recordFields(std::type_identity<RewriteResponse>) {
  using R = RewriteResponse;
  // objectSize and totalBytesRewritten are text in the JSON: 5 GiB arrives as "5368709120", which
  // would not fit 32 bits. Done, the token and the resource are read independently, so the caller
  // has to look at Done before relying on the resource.
  return std::tuple{
      RecordField{"Done", "done,omitempty", &R::Done},
      RecordField{"Kind", "kind,omitempty", &R::Kind},
      RecordField{"ObjectSize", "objectSize,omitempty,string", &R::ObjectSize},
      RecordField{"Resource", "resource,omitempty", &R::Resource},
      RecordField{"RewriteToken", "rewriteToken,omitempty", &R::RewriteToken},
      RecordField{"TotalBytesRewritten", "totalBytesRewritten,omitempty,string", &R::TotalBytesRewritten}};
}
base::Result<std::string> RewriteResponse::MarshalJSON() const { return marshalRecord(*this); }

static constexpr auto recordFields(std::type_identity<ComposeRequestSourceObjectsObjectPreconditions>) {
  using R = ComposeRequestSourceObjectsObjectPreconditions;
  // A generation of 42 is written as "42" in quotes. The name to put in ForceSendFields for an
  // empty value is "IfGenerationMatch", in the record that holds the precondition and not in the
  // compose request.
  return std::tuple{
      RecordField{"IfGenerationMatch", "ifGenerationMatch,omitempty,string", &R::IfGenerationMatch}};
}
base::Result<std::string> ComposeRequestSourceObjectsObjectPreconditions::MarshalJSON() const { return marshalRecord(*this); }

static constexpr auto recordFields(std::type_identity<ComposeRequestSourceObjects>) {
  using R = ComposeRequestSourceObjects;
  // generation says which version of the source to use, while objectPreconditions is a nested
  // record with a condition on it; they are written separately and neither is derived from the
  // other.
  return std::tuple{
      RecordField{"Generation", "generation,omitempty,string", &R::Generation},
      RecordField{"Name", "name,omitempty", &R::Name},
      RecordField{"ObjectPreconditions", "objectPreconditions,omitempty", &R::ObjectPreconditions}};
}
base::Result<std::string> ComposeRequestSourceObjects::MarshalJSON() const { return marshalRecord(*this); }

static constexpr auto recordFields(std::type_identity<ComposeRequest>) {
  using R = ComposeRequest;
  // The order of SourceObjects matters, because the service joins the contents in that order;
  // nothing on the way to the encoder sorts the list.
  return std::tuple{
      RecordField{"Destination", "destination,omitempty", &R::Destination},
      RecordField{"Kind", "kind,omitempty", &R::Kind},
      RecordField{"SourceObjects", "sourceObjects,omitempty", &R::SourceObjects}};
}
base::Result<std::string> ComposeRequest::MarshalJSON() const { return marshalRecord(*this); }

// ---- Service account, HMAC keys and IAM policies ----

static constexpr auto recordFields(std::type_identity<ServiceAccount>) {
  using R = ServiceAccount;
  // The JSON name is email_address, with an underscore, unlike serviceAccountEmail in the next
  // table. ServiceAccount has no MarshalJSON beside its table, so the table serves Decode and the
  // omitempty options have no effect.
  return std::tuple{
      RecordField{"EmailAddress", "email_address,omitempty", &R::EmailAddress},
      RecordField{"Kind", "kind,omitempty", &R::Kind}};
}

static constexpr auto recordFields(std::type_identity<HmacKeyMetadata>) {
  using R = HmacKeyMetadata;
  // Serves both ways: as the body of a key update and as an answer. It holds no secret; that has a
  // row in HmacKey alone.
  return std::tuple{
      RecordField{"AccessId", "accessId,omitempty", &R::AccessId},
      RecordField{"Etag", "etag,omitempty", &R::Etag},
      RecordField{"Id", "id,omitempty", &R::Id},
      RecordField{"Kind", "kind,omitempty", &R::Kind},
      RecordField{"ProjectId", "projectId,omitempty", &R::ProjectId},
      RecordField{"SelfLink", "selfLink,omitempty", &R::SelfLink},
      RecordField{"ServiceAccountEmail", "serviceAccountEmail,omitempty", &R::ServiceAccountEmail},
      RecordField{"State", "state,omitempty", &R::State},
      RecordField{"TimeCreated", "timeCreated,omitempty", &R::TimeCreated},
      RecordField{"Updated", "updated,omitempty", &R::Updated}};
}
base::Result<std::string> HmacKeyMetadata::MarshalJSON() const { return marshalRecord(*this); }

static constexpr auto recordFields(std::type_identity<HmacKey>) {
  using R = HmacKey;
  // The table serves reading: there is no MarshalJSON beside it, so the secret is taken from an
  // answer and not written out again by this code. Metadata is a member with its own table, not a
  // free map as the name might suggest.
  return std::tuple{
      RecordField{"Kind", "kind,omitempty", &R::Kind},
      RecordField{"Metadata", "metadata,omitempty", &R::Metadata},
      RecordField{"Secret", "secret,omitempty", &R::Secret}};
}

static constexpr auto recordFields(std::type_identity<HmacKeysMetadata>) {
  using R = HmacKeysMetadata;
  // One page of keys; the name differs from HmacKeyMetadata, the record of a single key, by one
  // letter, and picking the wrong one for Decode would leave its fields empty or fail.
  return std::tuple{
      RecordField{"Items", "items,omitempty", &R::Items},
      RecordField{"Kind", "kind,omitempty", &R::Kind},
      RecordField{"NextPageToken", "nextPageToken,omitempty", &R::NextPageToken}};
}

static constexpr auto recordFields(std::type_identity<Expr>) {
  using R = Expr;
  // Has no Decode overload of its own, because it is read as part of a larger record through
  // readRecord.
  return std::tuple{
      RecordField{"Description", "description,omitempty", &R::Description},
      RecordField{"Expression", "expression,omitempty", &R::Expression},
      RecordField{"Location", "location,omitempty", &R::Location},
      RecordField{"Title", "title,omitempty", &R::Title}};
}
base::Result<std::string> Expr::MarshalJSON() const { return marshalRecord(*this); }

static constexpr auto recordFields(std::type_identity<PolicyBindings>) {
  using R = PolicyBindings;
  // Members and role have no fixed set of values here: the strings pass through unchecked in both
  // directions.
  return std::tuple{
      RecordField{"Condition", "condition,omitempty", &R::Condition},
      RecordField{"Members", "members,omitempty", &R::Members},
      RecordField{"Role", "role,omitempty", &R::Role}};
}
base::Result<std::string> PolicyBindings::MarshalJSON() const { return marshalRecord(*this); }

static constexpr auto recordFields(std::type_identity<Policy>) {
  using R = Policy;
  // Version is the one row in these tables marked kNumberOnly: 3 is taken from the JSON number 3,
  // and the text "3" is not an accepted form, while a generation may come either way. The etag row
  // serves both directions, so a policy that is read, changed and written back carries its etag
  // along.
  return std::tuple{
      RecordField{"Bindings", "bindings,omitempty", &R::Bindings},
      RecordField{"Etag", "etag,omitempty", &R::Etag},
      RecordField{"Kind", "kind,omitempty", &R::Kind},
      RecordField{"ResourceId", "resourceId,omitempty", &R::ResourceId},
      RecordField{"Version", "version,omitempty", &R::Version, MemberRead::kNumberOnly}};
}
base::Result<std::string> Policy::MarshalJSON() const { return marshalRecord(*this); }

static constexpr auto recordFields(std::type_identity<TestIamPermissionsResponse>) {
  using R = TestIamPermissionsResponse;
  // Read by Decode alone. Permissions holds those that the answer lists, so one that was asked for
  // and is not in the list was not granted; an absent member means that none was.
  return std::tuple{
      RecordField{"Kind", "kind,omitempty", &R::Kind},
      RecordField{"Permissions", "permissions,omitempty", &R::Permissions}};
}

// ---- Notifications ----

static constexpr auto recordFields(std::type_identity<Notification>) {
  using R = Notification;
  // The JSON names mix two styles: event_types and payload_format have underscores, but selfLink
  // does not. They cannot be worked out from the member names, so each tag is spelled in full;
  // ForceSendFields still uses the C++ form, such as "EventTypes".
  return std::tuple{
      RecordField{"CustomAttributes", "custom_attributes,omitempty", &R::CustomAttributes},
      RecordField{"Etag", "etag,omitempty", &R::Etag},
      RecordField{"EventTypes", "event_types,omitempty", &R::EventTypes},
      RecordField{"Id", "id,omitempty", &R::Id},
      RecordField{"Kind", "kind,omitempty", &R::Kind},
      RecordField{"ObjectNamePrefix", "object_name_prefix,omitempty", &R::ObjectNamePrefix},
      RecordField{"PayloadFormat", "payload_format,omitempty", &R::PayloadFormat},
      RecordField{"SelfLink", "selfLink,omitempty", &R::SelfLink},
      RecordField{"Topic", "topic,omitempty", &R::Topic}};
}
base::Result<std::string> Notification::MarshalJSON() const { return marshalRecord(*this); }

static constexpr auto recordFields(std::type_identity<Notifications>) {
  using R = Notifications;
  // Without a nextPageToken row the whole list is taken from one answer, as with the access
  // control lists.
  return std::tuple{
      RecordField{"Items", "items,omitempty", &R::Items},
      RecordField{"Kind", "kind,omitempty", &R::Kind}};
}

namespace {

// Stands below the tables because their return types are deduced, and so each must be defined
// before it can be used. R is deduced without const, which lets it match the tag type of its
// table.
template <class R>
base::Result<std::string> marshalRecord(const R& record) {
  return std::apply(
      [&](const auto&... field) {
        // The pack expands to one entry per row in table order. A table without rows would make an
        // array of no elements, which does not compile, so each record needs at least one field.
        // Of is given the member itself, and the record outlives the array, which is used just
        // within this call.
        const gensupport::Field fields[] = {{field.name, field.tag, gensupport::Of(record.*field.member)}...};
        // The two lists belong to this record alone. The encoder's result, text or error, is
        // returned unchanged.
        return gensupport::MarshalJSON(fields, record.ForceSendFields, record.NullFields);
      },
      recordFields(std::type_identity<R>{}));
}

// Reached from decode for the outer record and from the readMember templates for each nested one,
// so the depth of the recursion follows the nesting of the record types.
template <class R>
void readRecord(Reader& r, R& out) {
  // The fold over the comma operator reads the fields from left to right in table order and does
  // not stop at an error, so later fields are still tried. JSON members that no row names are not
  // asked for, so new ones in an answer do not disturb the walk here.
  std::apply([&](const auto&... field) { (readField(r, field, out), ...); }, recordFields(std::type_identity<R>{}));
}

// The shared body of the Decode overloads. It does not reset out first: lists are added to, so the
// target should be a fresh record, as Into in call.h ensures by assigning T{} before each decode.
template <class T>
base::Error decode(const platform::strictjson::Value& v, T& out) {
  Reader r(v);
  readRecord(r, out);
  // The place where an error leaves the walk; since the read functions return nothing, dropping
  // this result would make a bad answer look like a good one.
  return r.Err();
}

}  // namespace

// Into picks an overload by the type of its target, so a record that is to be the target of a call
// needs a line here. A record that just occurs inside others needs none, only its table.
base::Error Decode(const platform::strictjson::Value& v, Bucket& out) { return decode(v, out); }
base::Error Decode(const platform::strictjson::Value& v, Object& out) { return decode(v, out); }
base::Error Decode(const platform::strictjson::Value& v, BucketAccessControl& out) { return decode(v, out); }
base::Error Decode(const platform::strictjson::Value& v, ObjectAccessControl& out) { return decode(v, out); }
// The buckets in a page do not pass through the overload for Bucket above but straight through
// readRecord, so extra work added to that overload would not reach them.
base::Error Decode(const platform::strictjson::Value& v, Buckets& out) { return decode(v, out); }
base::Error Decode(const platform::strictjson::Value& v, Objects& out) { return decode(v, out); }
base::Error Decode(const platform::strictjson::Value& v, BucketAccessControls& out) { return decode(v, out); }
base::Error Decode(const platform::strictjson::Value& v, ObjectAccessControls& out) { return decode(v, out); }
base::Error Decode(const platform::strictjson::Value& v, RewriteResponse& out) { return decode(v, out); }

base::Error Decode(const platform::strictjson::Value& v, ServiceAccount& out) { return decode(v, out); }
base::Error Decode(const platform::strictjson::Value& v, HmacKeyMetadata& out) { return decode(v, out); }
// The new key's secret and its metadata come out of this one decode, so an error can leave one
// filled and the other not; callers should use neither then.
base::Error Decode(const platform::strictjson::Value& v, HmacKey& out) { return decode(v, out); }
base::Error Decode(const platform::strictjson::Value& v, HmacKeysMetadata& out) { return decode(v, out); }
base::Error Decode(const platform::strictjson::Value& v, Policy& out) { return decode(v, out); }
base::Error Decode(const platform::strictjson::Value& v, TestIamPermissionsResponse& out) { return decode(v, out); }

// The same record is the body of an insert and its answer, so the row changes made for one
// direction show in the other.
base::Error Decode(const platform::strictjson::Value& v, Notification& out) { return decode(v, out); }
base::Error Decode(const platform::strictjson::Value& v, Notifications& out) { return decode(v, out); }

}  // namespace cloud::storage::raw
