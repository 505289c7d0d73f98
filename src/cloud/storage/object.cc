/*
 * Translates between the JSON API's object record and the client's own attribute structs, and
 * builds the field selection of a listing. Reading is lenient: newObject fills in what it can, and
 * bad digests or times become empty, shortened or zero. Writing goes through toRawObject, which
 * copies only some of the attributes; toRawObjectUpdate reuses it and then adds the lists of
 * fields to send even if empty and of fields to send as null. Query holds a checked attribute
 * list, which toFieldSelection turns into JSON names.
 */
#include "cloud/storage/object.h"

#include <algorithm>
#include <set>
#include <utility>

#include "base/format.h"
#include "cloud/storage/internal/reader.h"

namespace cloud::storage {
namespace walltime = platform::walltime;

namespace {

// The six-bit value of a standard Base64 character, or -1 for others, '=' and white space
// included; the caller must deal with padding before it asks.
int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The bytes of padded standard Base64 `text` up to its first fault: every complete group of
// four characters before the first malformed one, a padded last group included.
base::Bytes decodeBase64Prefix(std::string_view text) {
  base::Bytes out;
  // One to three characters left over after the last whole group are not decoded: "AAECA" gives
  // the bytes 0, 1, 2.
  for (std::size_t i = 0; i + 4 <= text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int j = 0; j < 4; ++j) {
      const char c = text[i + j];
      // Padding counts only in the third and fourth place. An earlier '=' falls through to
      // base64Value, gets -1 and ends the decoding, so "A=BC" gives nothing.
      if (c == '=' && j >= 2) {
        ++pad;
        v[j] = 0;
        continue;
      }
      if (pad > 0) return out;  // a character after padding
      v[j] = base64Value(c);
      if (v[j] < 0) return out;
    }
    // Four six-bit values make 24 bits. "AAEC" has the values 0, 0, 4, 2, so n = 4 << 6 | 2 =
    // 0x000102, which splits into the bytes 0, 1, 2.
    const std::uint32_t n = std::uint32_t(v[0]) << 18 | std::uint32_t(v[1]) << 12 | std::uint32_t(v[2]) << 6 |
                            std::uint32_t(v[3]);
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    // Each '=' takes one byte off the group: "Aw==" yields the single byte 3.
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(n));
    // A padded group is the last one, so in "AAECAw==AAEC" the final four characters are ignored.
    if (pad > 0) break;
  }
  return out;
}

std::string formatTime(const Time& t) { return walltime::FormatRFC3339(t); }

// Names are compared exactly, so "name" is not selectable while "Name" is. A name found in either
// table is accepted, though toFieldSelection looks only in the JSON one.
bool selectable(std::string_view attr) {
  auto in = [attr](std::span<const AttrName> table) {
    return std::any_of(table.begin(), table.end(), [attr](const AttrName& a) { return a.attr == attr; });
  };
  return in(kAttrToFieldMap) || in(kAttrToProtoFieldMap);
}

}  // namespace

std::optional<ObjectRetention> toObjectRetention(const raw::ObjectRetention* r) {
  if (r == nullptr) return std::nullopt;
  return ObjectRetention{.Mode = r->Mode, .RetainUntil = parseTimeOrZero(r->RetainUntilTime)};
}

std::optional<ObjectAttrs> newObject(const raw::Object* o) {
  if (o == nullptr) return std::nullopt;
  ObjectAttrs a;
  a.Bucket = o->Bucket;
  a.Name = o->Name;
  a.ContentType = o->ContentType;
  a.ContentLanguage = o->ContentLanguage;
  a.CacheControl = o->CacheControl;
  a.EventBasedHold = o->EventBasedHold;
  a.TemporaryHold = o->TemporaryHold;
  a.RetentionExpirationTime = parseTimeOrZero(o->RetentionExpirationTime);
  a.ACL = toObjectACLRules(o->Acl);
  if (o->Owner) a.Owner = o->Owner->Entity;
  // A size above the signed range wraps: 18446744073709551615 becomes -1.
  a.Size = static_cast<std::int64_t>(o->Size);
  a.ContentEncoding = o->ContentEncoding;
  a.ContentDisposition = o->ContentDisposition;
  // A damaged MD5 text keeps the bytes decoded before its fault, so the result may be shorter than
  // a full digest.
  a.MD5 = decodeBase64Prefix(o->Md5Hash);
  // A checksum that cannot be decoded leaves CRC32C at 0, the same value as a real checksum of
  // zero.
  if (base::Result<std::uint32_t> crc = internal::decodeUint32(o->Crc32c)) a.CRC32C = *crc;
  a.MediaLink = o->MediaLink;
  a.Metadata = o->Metadata;
  a.Generation = o->Generation;
  a.Metageneration = o->Metageneration;
  a.StorageClass = o->StorageClass;
  a.Created = parseTimeOrZero(o->TimeCreated);
  a.Deleted = parseTimeOrZero(o->TimeDeleted);
  a.Updated = parseTimeOrZero(o->Updated);
  if (o->CustomerEncryption) a.CustomerKeySHA256 = o->CustomerEncryption->KeySha256;
  a.KMSKeyName = o->KmsKeyName;
  a.Etag = o->Etag;
  a.CustomTime = parseTimeOrZero(o->CustomTime);
  a.ComponentCount = o->ComponentCount;
  a.Retention = toObjectRetention(o->Retention ? &*o->Retention : nullptr);
  a.SoftDeleteTime = parseTimeOrZero(o->SoftDeleteTime);
  a.HardDeleteTime = parseTimeOrZero(o->HardDeleteTime);
  return a;
}

// Size, digests, generations, owner, KMS key name and predefined ACL are not copied; callers that
// need one of them send it by another way, as ComposeObject does with the checksum.
raw::Object toRawObject(const ObjectAttrs& o, std::string_view bucket) {
  raw::Object ro;
  ro.Bucket = std::string(bucket);
  ro.Name = o.Name;
  ro.EventBasedHold = o.EventBasedHold;
  ro.TemporaryHold = o.TemporaryHold;
  if (!o.RetentionExpirationTime.IsZero()) ro.RetentionExpirationTime = formatTime(o.RetentionExpirationTime);
  ro.ContentType = o.ContentType;
  ro.ContentEncoding = o.ContentEncoding;
  ro.ContentLanguage = o.ContentLanguage;
  ro.CacheControl = o.CacheControl;
  ro.ContentDisposition = o.ContentDisposition;
  ro.StorageClass = o.StorageClass;
  ro.Acl = toRawObjectACL(o.ACL);
  ro.Metadata = o.Metadata;
  if (!o.CustomTime.IsZero()) ro.CustomTime = formatTime(o.CustomTime);
  if (o.Retention) {
    raw::ObjectRetention& r = ro.Retention.emplace();
    r.Mode = o.Retention->Mode;
    // Unlike the other times, a zero retain-until time is written, as "0001-01-01T00:00:00Z".
    r.RetainUntilTime = formatTime(o.Retention->RetainUntil);
  }
  return ro;
}

raw::Object toRawObjectUpdate(const ObjectAttrsToUpdate& u, std::string_view bucket) {
  ObjectAttrs attrs;
  // A present field goes into one of these lists and an absent one into neither. The names are
  // those of the raw record's fields, hence "Acl" and not "ACL".
  std::vector<std::string> force, null;
  auto flag = [&force](const std::optional<bool>& v, bool& out, std::string name) {
    if (!v) return;
    // False is also the value of an untouched flag, so the forced name is what makes a change to
    // false reach the body.
    out = *v;
    force.push_back(std::move(name));
  };
  // Content type and language are removed by an empty text; the other headers are set to it.
  auto removable = [&](const std::optional<std::string>& v, std::string& out, std::string name) {
    if (!v) return;
    if (v->empty()) {
      null.push_back(std::move(name));
    } else {
      out = *v;
      force.push_back(std::move(name));
    }
  };
  auto text = [&force](const std::optional<std::string>& v, std::string& out, std::string name) {
    if (!v) return;
    out = *v;
    force.push_back(std::move(name));
  };
  flag(u.EventBasedHold, attrs.EventBasedHold, "EventBasedHold");
  flag(u.TemporaryHold, attrs.TemporaryHold, "TemporaryHold");
  removable(u.ContentType, attrs.ContentType, "ContentType");
  removable(u.ContentLanguage, attrs.ContentLanguage, "ContentLanguage");
  text(u.ContentEncoding, attrs.ContentEncoding, "ContentEncoding");
  text(u.ContentDisposition, attrs.ContentDisposition, "ContentDisposition");
  text(u.CacheControl, attrs.CacheControl, "CacheControl");
  if (!u.CustomTime.IsZero()) {
    attrs.CustomTime = u.CustomTime;
    force.push_back("CustomTime");
  }
  if (u.Metadata) {
    if (u.Metadata->empty()) {
      null.push_back("Metadata");
    } else {
      attrs.Metadata = *u.Metadata;
      force.push_back("Metadata");
    }
  }
  if (u.ACL) {
    attrs.ACL = *u.ACL;
    // An empty list is forced too and is sent as [], which differs from the null used for empty
    // metadata.
    force.push_back("Acl");
  }
  if (u.Retention) {
    // Both parts must be unset to remove the retention; a mode alone is sent together with the
    // zero time.
    if (u.Retention->Mode.empty() && u.Retention->RetainUntil.IsZero()) {
      null.push_back("Retention");
    } else {
      attrs.Retention = u.Retention;
      force.push_back("Retention");
    }
  }
  raw::Object ro = toRawObject(attrs, bucket);
  // The lists are attached last because toRawObject builds a new record that knows nothing of
  // them.
  ro.ForceSendFields = std::move(force);
  ro.NullFields = std::move(null);
  return ro;
}

std::string String(Projection p) {
  switch (p) {
    case Projection::Full:
      return "full";
    case Projection::NoACL:
      return "noAcl";
    default:
      return "";
  }
}

base::Error Query::SetAttrSelection(const std::vector<std::string>& attrs) {
  for (const std::string& a : attrs) {
    if (!selectable(a)) return base::Errorf("storage: attr %v is not valid", a);
  }
  // The new list is stored only after all names have passed, and it replaces the old one; an empty
  // list clears the selection.
  attrSelection_ = attrs;
  return {};
}

std::string toFieldSelection(const Query* q) {
  if (q == nullptr || q->attrSelection().empty()) return "";
  // The set sorts the names and drops duplicates. Its views point at the constant table's
  // literals, so they outlive the loop.
  std::set<std::string_view> names;
  for (const std::string& a : q->attrSelection()) {
    for (const AttrName& f : kAttrToFieldMap) {
      if (f.attr == a) names.insert(f.name);
    }
  }
  if (names.empty()) return "";
  // `prefixes` is named so that a delimited listing still gets its prefix entries. {"Size",
  // "Name"} becomes "prefixes,items(name,size)".
  std::string out = "prefixes,items(";
  bool first = true;
  for (std::string_view n : names) {
    if (!first) out += ',';
    out += n;
    first = false;
  }
  out += ')';
  return out;
}

}  // namespace cloud::storage
