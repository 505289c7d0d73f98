// Objects as the object-storage client shows them (ObjectAttrs) and changes them
// (ObjectAttrsToUpdate), the conversions from and to the JSON API's object resource, and the
// query of object listings with its attribute selection.
//
// newObject never fails: malformed digests and times of an answer become empty or zero values.
// Pure functions and plain values; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "cloud/storage/bucket.h"
#include "cloud/storage/raw/records.h"

namespace cloud::storage {

struct ObjectRetention {
  std::string Mode{};  // "Unlocked" or "Locked"
  Time RetainUntil{};
  friend bool operator==(const ObjectRetention&, const ObjectRetention&) = default;
};

struct ObjectAttrs {
  std::string Bucket{};
  std::string Name{};
  std::string ContentType{};
  std::string ContentLanguage{};
  std::string CacheControl{};
  bool EventBasedHold = false;
  bool TemporaryHold = false;
  // When the bucket's retention policy lets the object go.
  Time RetentionExpirationTime{};
  std::vector<ACLRule> ACL{};
  // A predefined access list to apply, for writes only.
  std::string PredefinedACL{};
  std::string Owner{};
  std::int64_t Size = 0;
  std::string ContentEncoding{};
  std::string ContentDisposition{};
  base::Bytes MD5{};
  std::uint32_t CRC32C = 0;
  std::string MediaLink{};
  std::map<std::string, std::string> Metadata{};
  std::int64_t Generation = 0;
  std::int64_t Metageneration = 0;
  std::string StorageClass{};
  Time Created{};
  Time Deleted{};
  Time Updated{};
  // The standard Base64 of the SHA-256 of the customer-supplied key, when the object has one.
  std::string CustomerKeySHA256{};
  std::string KMSKeyName{};
  // Set only on the prefix entries of a listing.
  std::string Prefix{};
  std::string Etag{};
  Time CustomTime{};
  std::int64_t ComponentCount = 0;
  std::optional<ObjectRetention> Retention{};
  Time SoftDeleteTime{};
  Time HardDeleteTime{};
  friend bool operator==(const ObjectAttrs&, const ObjectAttrs&) = default;
};

// The attributes of the service's object `o`; nothing for a null `o`.
std::optional<ObjectAttrs> newObject(const raw::Object* o);
std::optional<ObjectRetention> toObjectRetention(const raw::ObjectRetention* r);

// The object body of `o` for an upload, composition, rewrite or update, naming `bucket`
// (left out when empty). Times are written in whole seconds in their own zone.
raw::Object toRawObject(const ObjectAttrs& o, std::string_view bucket);

// A change to an object's attributes; an absent field leaves that attribute as it is.
struct ObjectAttrsToUpdate {
  std::optional<bool> EventBasedHold{};
  std::optional<bool> TemporaryHold{};
  // Present and empty removes the attribute (content type and language) or sets it empty.
  std::optional<std::string> ContentType{};
  std::optional<std::string> ContentLanguage{};
  std::optional<std::string> ContentEncoding{};
  std::optional<std::string> ContentDisposition{};
  std::optional<std::string> CacheControl{};
  // The zero time leaves the custom time as it is.
  Time CustomTime{};
  // Present and empty removes all custom metadata.
  std::optional<std::map<std::string, std::string>> Metadata{};
  std::optional<std::vector<ACLRule>> ACL{};
  // Sent as a query parameter of the update, not in its body.
  std::string PredefinedACL{};
  // Present with neither mode nor time removes the retention.
  std::optional<ObjectRetention> Retention{};
};

// The patch body of an update of an object of `bucket`, with its forced and null fields.
raw::Object toRawObjectUpdate(const ObjectAttrsToUpdate& uattrs, std::string_view bucket);

enum class Projection : int {
  Default = 0,
  Full = 1,
  NoACL = 2,
};
// "full", "noAcl", "" otherwise.
std::string String(Projection p);

// The objects a listing asks for.
struct Query {
  std::string Delimiter{};
  std::string Prefix{};
  bool Versions = false;
  std::string StartOffset{};
  std::string EndOffset{};
  storage::Projection Projection = storage::Projection::Default;
  bool IncludeTrailingDelimiter = false;
  std::string MatchGlob{};
  bool IncludeFoldersAsPrefixes = false;
  bool SoftDeleted = false;

  // Limits the attributes of the listed objects to the named ObjectAttrs fields ("Name",
  // "Size", ...). The first name that is not a selectable attribute gives "storage: attr <name>
  // is not valid" and leaves the selection as it was.
  base::Error SetAttrSelection(const std::vector<std::string>& attrs);
  const std::vector<std::string>& attrSelection() const { return attrSelection_; }

 private:
  std::vector<std::string> attrSelection_{};
};

// The partial-response selection of a listing: "prefixes,items(<names>)" with the JSON names of
// the selected attributes, each once, sorted; "" for a null query or no selection.
std::string toFieldSelection(const Query* q);

// One selectable attribute: its ObjectAttrs field name and its name in an API.
struct AttrName {
  std::string_view attr{};
  std::string_view name{};
};
// The JSON API names of the selectable attributes.
inline constexpr AttrName kAttrToFieldMap[] = {
    {"Bucket", "bucket"},
    {"Name", "name"},
    {"ContentType", "contentType"},
    {"ContentLanguage", "contentLanguage"},
    {"CacheControl", "cacheControl"},
    {"EventBasedHold", "eventBasedHold"},
    {"TemporaryHold", "temporaryHold"},
    {"RetentionExpirationTime", "retentionExpirationTime"},
    {"ACL", "acl"},
    {"Owner", "owner"},
    {"ContentEncoding", "contentEncoding"},
    {"ContentDisposition", "contentDisposition"},
    {"Size", "size"},
    {"MD5", "md5Hash"},
    {"CRC32C", "crc32c"},
    {"MediaLink", "mediaLink"},
    {"Metadata", "metadata"},
    {"Generation", "generation"},
    {"Metageneration", "metageneration"},
    {"StorageClass", "storageClass"},
    {"CustomerKeySHA256", "customerEncryption"},
    {"KMSKeyName", "kmsKeyName"},
    {"Created", "timeCreated"},
    {"Deleted", "timeDeleted"},
    {"Updated", "updated"},
    {"Etag", "etag"},
    {"CustomTime", "customTime"},
    {"ComponentCount", "componentCount"},
    {"Retention", "retention"},
    {"HardDeleteTime", "hardDeleteTime"},
    {"SoftDeleteTime", "softDeleteTime"},
};
// The gRPC API names, held for completeness; nothing here sends them.
inline constexpr AttrName kAttrToProtoFieldMap[] = {
    {"Bucket", "bucket"},
    {"Name", "name"},
    {"ContentType", "content_type"},
    {"ContentLanguage", "content_language"},
    {"CacheControl", "cache_control"},
    {"EventBasedHold", "event_based_hold"},
    {"TemporaryHold", "temporary_hold"},
    {"RetentionExpirationTime", "retention_expire_time"},
    {"ACL", "acl"},
    {"Owner", "owner"},
    {"ContentEncoding", "content_encoding"},
    {"ContentDisposition", "content_disposition"},
    {"Size", "size"},
    {"MD5", "checksums.md5_hash"},
    {"CRC32C", "checksums.crc32c"},
    {"Metadata", "metadata"},
    {"Generation", "generation"},
    {"Metageneration", "metageneration"},
    {"StorageClass", "storage_class"},
    {"CustomerKeySHA256", "customer_encryption"},
    {"KMSKeyName", "kms_key"},
    {"Created", "create_time"},
    {"Deleted", "delete_time"},
    {"Updated", "update_time"},
    {"Etag", "etag"},
    {"CustomTime", "custom_time"},
    {"ComponentCount", "component_count"},
    {"HardDeleteTime", "hard_delete_time"},
    {"SoftDeleteTime", "soft_delete_time"},
};

}  // namespace cloud::storage
