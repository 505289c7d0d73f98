/*
 * Tests the object conversions in both directions and the attribute selection of listings. Answers
 * are decoded from JSON text and passed through newObject, then compared with attributes built by
 * hand. Request bodies are built by toRawObject or toRawObjectUpdate, marshalled and parsed again,
 * so that they are compared as JSON values. Most tests walk a table of cases that start from a
 * fresh value, so no case depends on another.
 */
#include "cloud/storage/object.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace cloud::storage {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// `offset` is in seconds east of UTC: 5 * 3600 + 1800 is +05:30.
Time At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int offset = 0) {
  return Time::FromCivil(y, mo, d, h, mi, s, 0, offset).value();
}

// A decoding failure is recorded here and gives an empty result, so callers must assert on the
// result before they read through it.
std::optional<ObjectAttrs> FromAnswer(std::string_view answer) {
  base::Result<raw::Object> o = raw::DecodeJSON<raw::Object>(answer);
  EXPECT_TRUE(o) << answer << ": " << o.error().message();
  if (!o) return std::nullopt;
  return newObject(&*o);
}

// Parsing the text again makes the comparison independent of key order and spacing. A failed
// marshal yields a null value, which matches no expected object.
json Body(const raw::Object& o) {
  base::Result<std::string> text = o.MarshalJSON();
  EXPECT_TRUE(text) << text.error().message();
  return text ? json::parse(*text) : json();
}

// Deleted and HardDeleteTime are left out of `want`: an empty text and "not a time" must both give
// the zero time.
TEST(ObjectAttrs, FullAnswer) {
  auto a = FromAnswer(R"({
    "bucket": "b", "name": "dir/o", "contentType": "text/plain", "contentLanguage": "en", "cacheControl": "no-cache",
    "contentEncoding": "gzip", "contentDisposition": "inline", "mediaLink": "https://m", "storageClass": "STANDARD",
    "kmsKeyName": "k", "etag": "CAE=", "eventBasedHold": true, "temporaryHold": true, "metadata": {"a": "1"},
    "size": "18446744073709551615", "generation": "1700000000000000", "metageneration": 2, "componentCount": 3,
    "retentionExpirationTime": "2030-01-01T00:00:00Z", "timeCreated": "2024-01-01T00:00:00.25Z",
    "timeDeleted": "", "updated": "2024-01-02T00:00:00-05:00", "customTime": "2024-01-03T00:00:00Z",
    "softDeleteTime": "2024-01-04T00:00:00Z", "hardDeleteTime": "not a time",
    "acl": [{"entity": "allUsers", "role": "READER", "generation": 7, "object": "dir/o"}],
    "owner": {"entity": "user-o@x", "entityId": "9"}, "md5Hash": "AAECAwQFBgcICQoLDA0ODw==", "crc32c": "AAAAAQ==",
    "customerEncryption": {"encryptionAlgorithm": "AES256", "keySha256": "c2hh"},
    "retention": {"mode": "Locked", "retainUntilTime": "2031-01-01T00:00:00Z"}
  })");
  ASSERT_TRUE(a);
  ObjectAttrs want;
  want.Bucket = "b";
  want.Name = "dir/o";
  want.ContentType = "text/plain";
  want.ContentLanguage = "en";
  want.CacheControl = "no-cache";
  want.ContentEncoding = "gzip";
  want.ContentDisposition = "inline";
  want.MediaLink = "https://m";
  want.StorageClass = "STANDARD";
  want.KMSKeyName = "k";
  want.Etag = "CAE=";
  want.EventBasedHold = true;
  want.TemporaryHold = true;
  want.Metadata = {{"a", "1"}};
  // The answer holds the largest unsigned 64-bit number, which wraps to -1 in the signed field.
  want.Size = -1;
  want.Generation = 1700000000000000;
  want.Metageneration = 2;
  want.ComponentCount = 3;
  want.RetentionExpirationTime = At(2030, 1, 1);
  // Fractions of a second survive reading, although toRawObject drops them when writing.
  want.Created = At(2024, 1, 1).Add(250ms);
  // Midnight at -05:00 is 05:00 UTC, so times compare equal by instant here and not by zone.
  want.Updated = At(2024, 1, 2, 5);
  want.CustomTime = At(2024, 1, 3);
  want.SoftDeleteTime = At(2024, 1, 4);
  // The rule's generation and object name from the answer have no place in the expected ACLRule.
  want.ACL = {{.Entity = "allUsers", .Role = "READER"}};
  want.Owner = "user-o@x";
  // The 24 characters are five full groups and one with two '=': 5 * 3 + 1 = 16 bytes.
  want.MD5 = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  // "AAAAAQ==" decodes to the bytes 0, 0, 0, 1, read with the high byte first.
  want.CRC32C = 1;
  want.CustomerKeySHA256 = "c2hh";
  want.Retention = ObjectRetention{"Locked", At(2031, 1, 1)};
  EXPECT_TRUE(*a == want);
  // EXPECT_TRUE on the whole struct does not tell which field differs, so two fields are compared
  // again on their own.
  EXPECT_EQ(a->Updated, want.Updated);
  EXPECT_EQ(a->MD5, want.MD5);
}

TEST(ObjectAttrs, MalformedDigestsAndTimesDegrade) {
  struct Case {
    std::string answer{};
    std::uint32_t crc = 0;
    base::Bytes md5{};
  };
  // The checksum is all or nothing: anything but four well-formed bytes gives 0. The MD5 keeps its
  // good prefix instead, so "AAECAw*=" yields the first group's 0, 1, 2 and nothing of the broken
  // second group.
  const Case cases[] = {
      {R"({"crc32c":"AAAB"})"},              // three bytes
      {R"({"crc32c":"AAAAAAA="})"},          // five bytes
      {R"({"crc32c":"AAAAAQ"})"},            // unpadded
      {R"({"crc32c":"//////8="})", 0, {}},  // five bytes again, high ones
      {R"({"crc32c":"/////w=="})", 0xffffffff},
      {R"({"md5Hash":"AAECAw*="})", 0, {0, 1, 2}},
      {R"({"md5Hash":"AAEC Aw=="})", 0, {0, 1, 2}},
      {R"({"md5Hash":"AAECAw=="})", 0, {0, 1, 2, 3}},
      {R"({"md5Hash":"AAECAw==AAEC"})", 0, {0, 1, 2, 3}},
      {R"({"md5Hash":"AAECA"})", 0, {0, 1, 2}},
      {R"({"md5Hash":"A=BC"})", 0, {}},
      {R"({"md5Hash":"AA=C"})", 0, {}},
  };
  for (const auto& c : cases) {
    auto a = FromAnswer(c.answer);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->CRC32C, c.crc) << c.answer;
    EXPECT_EQ(a->MD5, c.md5) << c.answer;
  }
  // A date without a time of day is not a valid timestamp and gives the zero time. The retention
  // itself stays present even though its time is unreadable.
  auto a = FromAnswer(R"({"timeCreated":"2024-01-01","retention":{"mode":"Unlocked","retainUntilTime":"x"}})");
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->Created.IsZero());
  ASSERT_TRUE(a->Retention);
  EXPECT_TRUE(a->Retention->RetainUntil.IsZero());
  // Owner and encryption are absent from this answer, so their fields must be empty texts.
  EXPECT_EQ(a->Owner, "");
  EXPECT_EQ(a->CustomerKeySHA256, "");
  EXPECT_FALSE(newObject(nullptr));
}

// Leniency ends at the JSON types: a negative size or a text where a boolean belongs fails the
// decoding, before newObject is reached.
TEST(ObjectAttrs, AnswersOfTheWrongTypeFail) {
  const std::string answers[] = {R"({"size":-1})", R"({"size":"1e3"})", R"({"eventBasedHold":"true"})",
                                 R"({"owner":"user-o"})", R"({"metadata":{"a":false}})",
                                 R"({"acl":[{"generation":"x"}]})"};
  for (const auto& answer : answers) EXPECT_FALSE(raw::DecodeJSON<raw::Object>(answer)) << answer;
}

TEST(ObjectAttrs, ObjectBodies) {
  struct Case {
    std::string name{};
    std::function<void(ObjectAttrs&)> set;
    std::string bucket{};
    json want{};
  };
  // Each case changes an empty ObjectAttrs, so a field missing from `want` must be missing from
  // the body as well.
  const Case cases[] = {
      {"a zero retain-until time is written", [](ObjectAttrs& o) { o.Retention = ObjectRetention{"Unlocked", {}}; },
       "", json::parse(R"({"retention":{"mode":"Unlocked","retainUntilTime":"0001-01-01T00:00:00Z"}})")},
      {"times in whole seconds in their own zone",
       [](ObjectAttrs& o) {
         // The added 999 ms are cut off and not rounded up: the second stays 09, and the +05:30
         // zone is kept.
         o.CustomTime = At(2024, 5, 6, 7, 8, 9, 5 * 3600 + 1800).Add(999ms);
         o.RetentionExpirationTime = At(2030, 1, 1).Add(1ms);
       },
       "b",
       json::parse(R"({"bucket":"b","customTime":"2024-05-06T07:08:09+05:30",
                      "retentionExpirationTime":"2030-01-01T00:00:00Z"})")},
      {"only the writable attributes enter",
       [](ObjectAttrs& o) {
         o.Name = "n";
         o.ContentType = "t";
         o.ContentEncoding = "e";
         o.ContentLanguage = "l";
         o.CacheControl = "c";
         o.ContentDisposition = "d";
         o.StorageClass = "s";
         o.EventBasedHold = true;
         o.TemporaryHold = true;
         o.Metadata = {{"k", "v"}};
         // EntityID is set but must not appear in the body; of this rule only entity and role are
         // sent.
         o.ACL = {{.Entity = "allUsers", .EntityID = "i", .Role = "READER"}};
         // From here on the values are ones that toRawObject does not copy, and `want` has no
         // trace of them.
         o.Size = 5;
         o.MD5 = {1};
         o.CRC32C = 5;
         o.Owner = "x";
         o.Generation = 1;
         o.Metageneration = 1;
         o.Created = At(2024, 1, 1);
         o.KMSKeyName = "k";
         o.PredefinedACL = "private";
         o.CustomerKeySHA256 = "h";
         o.Etag = "e";
         o.ComponentCount = 2;
         o.Prefix = "p";
       },
       "b",
       json::parse(R"({"bucket":"b","name":"n","contentType":"t","contentEncoding":"e","contentLanguage":"l",
                      "cacheControl":"c","contentDisposition":"d","storageClass":"s","eventBasedHold":true,
                      "temporaryHold":true,"metadata":{"k":"v"},"acl":[{"entity":"allUsers","role":"READER"}]})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ObjectAttrs o;
    c.set(o);
    EXPECT_EQ(Body(toRawObject(o, c.bucket)), c.want);
  }
}

TEST(ObjectAttrs, UpdateBodies) {
  struct Case {
    std::string name{};
    std::function<void(ObjectAttrsToUpdate&)> set;
    json want{};
  };
  // The bucket name appears even when nothing changes. The last case shows that a mode without a
  // time does not count as an empty retention.
  const Case cases[] = {
      {"nothing to change", [](ObjectAttrsToUpdate&) {}, json::parse(R"({"bucket":"b"})")},
      {"empty texts",
       [](ObjectAttrsToUpdate& u) {
         // The same empty text has two outcomes: null for content type and language, an empty
         // string for the other three.
         u.ContentType = "";
         u.ContentLanguage = "";
         u.ContentEncoding = "";
         u.ContentDisposition = "";
         u.CacheControl = "";
       },
       json::parse(R"({"bucket":"b","contentType":null,"contentLanguage":null,"contentEncoding":"",
                      "contentDisposition":"","cacheControl":""})")},
      {"texts and false flags",
       [](ObjectAttrsToUpdate& u) {
         u.ContentType = "t";
         u.ContentLanguage = "l";
         u.CacheControl = "c";
         // False has to show up in the body, since leaving it out would mean no change.
         u.EventBasedHold = false;
         u.TemporaryHold = false;
       },
       json::parse(R"({"bucket":"b","contentType":"t","contentLanguage":"l","cacheControl":"c",
                      "eventBasedHold":false,"temporaryHold":false})")},
      {"empty metadata, empty retention and an empty ACL",
       [](ObjectAttrsToUpdate& u) {
         // emplace makes the field present but empty, which is not the same as leaving it absent.
         u.Metadata.emplace();
         u.Retention = ObjectRetention{};
         u.ACL.emplace();
       },
       json::parse(R"({"bucket":"b","metadata":null,"retention":null,"acl":[]})")},
      {"metadata, retention, ACL and custom time",
       [](ObjectAttrsToUpdate& u) {
         u.Metadata = std::map<std::string, std::string>{{"a", ""}};
         // An empty mode is left out of the JSON while the time is sent, so the retention is kept
         // and not nulled.
         u.Retention = ObjectRetention{"", At(2031, 1, 1)};
         u.ACL = std::vector<ACLRule>{{.Entity = "allUsers", .Role = "READER"}};
         u.CustomTime = At(2024, 2, 3, 4, 5, 6);
         // The predefined ACL travels as a query parameter, so the body must not show it.
         u.PredefinedACL = "private";
       },
       json::parse(R"({"bucket":"b","metadata":{"a":""},"retention":{"retainUntilTime":"2031-01-01T00:00:00Z"},
                      "acl":[{"entity":"allUsers","role":"READER"}],"customTime":"2024-02-03T04:05:06Z"})")},
      {"a mode alone keeps the retention",
       [](ObjectAttrsToUpdate& u) { u.Retention = ObjectRetention{"Unlocked", {}}; },
       json::parse(R"({"bucket":"b","retention":{"mode":"Unlocked","retainUntilTime":"0001-01-01T00:00:00Z"}})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ObjectAttrsToUpdate u;
    c.set(u);
    EXPECT_EQ(Body(toRawObjectUpdate(u, "b")), c.want);
  }
}

TEST(Query, AttrSelection) {
  struct Case {
    std::vector<std::string> attrs{};
    std::string error{}, want{};
  };
  // "Prefix" and "PredefinedACL" are real ObjectAttrs fields but are not selectable, and "name"
  // fails on its case.
  const Case cases[] = {
      {{"Size", "Name"}, "", "prefixes,items(name,size)"},
      {{"Name", "Size", "Name"}, "", "prefixes,items(name,size)"},
      {{"MediaLink", "Retention", "CustomerKeySHA256", "MD5", "Created"}, "",
       "prefixes,items(customerEncryption,md5Hash,mediaLink,retention,timeCreated)"},
      {{}, "", ""},
      {{"Name", "Prefix"}, "storage: attr Prefix is not valid", "prefixes,items(etag)"},
      {{"name"}, "storage: attr name is not valid", "prefixes,items(etag)"},
      {{"PredefinedACL"}, "storage: attr PredefinedACL is not valid", "prefixes,items(etag)"},
  };
  for (const auto& c : cases) {
    Query q;
    // A selection made beforehand shows what a refused call leaves behind: {"Name", "Prefix"}
    // fails on its second name and must keep "etag", without taking in "Name". The empty list
    // succeeds and clears it.
    ASSERT_FALSE(q.SetAttrSelection({"Etag"}));
    base::Error err = q.SetAttrSelection(c.attrs);
    EXPECT_EQ(err ? err.message() : "", c.error);
    EXPECT_EQ(toFieldSelection(&q), c.want) << c.error;
  }
  EXPECT_EQ(toFieldSelection(nullptr), "");
}

// The tables name only real fields of ObjectAttrs, each once, and every gRPC name has a JSON one.
TEST(Query, AttributeTables) {
  // The JSON table has two more entries, MediaLink and Retention. Adding an attribute to a table
  // means changing these counts.
  EXPECT_EQ(std::size(kAttrToFieldMap), 31u);
  EXPECT_EQ(std::size(kAttrToProtoFieldMap), 29u);
  for (const AttrName& p : kAttrToProtoFieldMap) {
    EXPECT_TRUE(std::any_of(std::begin(kAttrToFieldMap), std::end(kAttrToFieldMap),
                            [&](const AttrName& j) { return j.attr == p.attr; }))
        << p.attr;
  }
  // Selecting the attributes one at a time proves that each maps to exactly one JSON name.
  for (const AttrName& j : kAttrToFieldMap) {
    Query q;
    EXPECT_FALSE(q.SetAttrSelection({std::string(j.attr)})) << j.attr;
    EXPECT_EQ(toFieldSelection(&q), "prefixes,items(" + std::string(j.name) + ")");
  }
}

TEST(Query, ProjectionNames) {
  EXPECT_EQ(String(Projection::Default), "");
  EXPECT_EQ(String(Projection::Full), "full");
  EXPECT_EQ(String(Projection::NoACL), "noAcl");
  // The enum has a fixed underlying type of int, so the value 3 is well defined and must take the
  // default branch.
  EXPECT_EQ(String(static_cast<Projection>(3)), "");
}

}  // namespace
}  // namespace cloud::storage
