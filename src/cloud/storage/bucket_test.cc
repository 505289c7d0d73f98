/*
 * Checks how bucket attributes are turned to and from the storage JSON, and how metageneration
 * conditions are put on requests. Answers go from JSON text through the raw decoder into
 * newBucket, and the resulting attributes are compared with expected values. The other way,
 * toRawBucket builds a creation body from BucketAttrs or a patch body from BucketAttrsToUpdate,
 * and the marshalled text is parsed again and compared as JSON. Most tests are tables whose cases
 * start from a fresh object, so cases share no state and their order does not matter. The last
 * test hands applyBucketConds a recording request in place of a real one.
 */
#include "cloud/storage/bucket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

namespace cloud::storage {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Builds a time from civil fields, with nanoseconds fixed at 0. The offset is in seconds east of
// UTC, so -3600 is one hour behind. value() unwraps the result, so callers have to pass a date
// that exists; malformed dates are tested through JSON text instead.
Time BucketTime(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int offset = 0) {
  return Time::FromCivil(y, mo, d, h, mi, s, 0, offset).value();
}

// The answer text decoded as the raw client decodes it, then converted.
base::Result<std::optional<BucketAttrs>> BucketFromAnswer(std::string_view answer) {
  base::Result<raw::Bucket> b = raw::DecodeJSON<raw::Bucket>(answer);
  // A decoding error is passed on unchanged, which lets AnswerFailures look at the decoder's
  // message and at errors from newBucket through the same return value.
  if (!b) return base::Fail(b.error());
  // The pointer is to the local b and is valid only during this call.
  return newBucket(&*b);
}

// Marshals a raw bucket and parses the text again, so comparisons ignore member order and spacing.
// If marshalling fails, the expectation is recorded and a null JSON value comes back; the expected
// bodies are objects, so the comparison fails too while the remaining cases still run.
json Body(const raw::Bucket& b) {
  base::Result<std::string> text = b.MarshalJSON();
  EXPECT_TRUE(text) << text.error().message();
  return text ? json::parse(*text) : json();
}

// The result has three outcomes: an error, success without a bucket, and success with one. A null
// raw bucket must give the second, so the Result is checked before the optional inside it.
TEST(BucketAttrs, NullAnswerGivesNothing) {
  auto a = newBucket(nullptr);
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->has_value());
}

// Sends an answer with nearly every block filled in and compares the whole struct. It also mixes
// in input that must not make the conversion fail: an unknown member, a month 13 in
// customTimeBefore and an unreadable terminalStorageClassUpdateTime.
TEST(BucketAttrs, FullAnswer) {
  const auto a = BucketFromAnswer(R"({
    "name": "b1", "location": "EU", "storageClass": "NEARLINE", "etag": "CAE=", "locationType": "dual-region",
    "projectNumber": "18446744073709551615", "defaultEventBasedHold": true, "labels": {"k": "v"},
    "metageneration": "9223372036854775807", "timeCreated": "2024-03-01T10:00:00.5Z",
    "updated": "2024-03-02T11:00:00+02:00",
    "acl": [{"entity": "user-a@x", "entityId": "id1", "role": "OWNER", "domain": "x", "email": "a@x",
             "projectTeam": {"projectNumber": "77", "team": "editors"}, "etag": "e"}],
    "defaultObjectAcl": [{"entity": "allUsers", "role": "READER", "generation": "3"}],
    "versioning": {"enabled": true}, "billing": {"requesterPays": true},
    "lifecycle": {"rule": [{"action": {"type": "SetStorageClass", "storageClass": "COLDLINE"},
                            "condition": {"age": 30, "createdBefore": "2020-02-29", "customTimeBefore": "2021-13-01",
                                          "daysSinceCustomTime": 4, "daysSinceNoncurrentTime": 5, "isLive": false,
                                          "matchesPrefix": ["p/"], "matchesStorageClass": ["STANDARD"],
                                          "matchesSuffix": [".log"], "noncurrentTimeBefore": "2022-01-02",
                                          "numNewerVersions": 6}}]},
    "retentionPolicy": {"retentionPeriod": "86400", "effectiveTime": "2024-01-01T00:00:00Z", "isLocked": true},
    "cors": [{"maxAgeSeconds": 3600, "method": ["GET"], "origin": ["*"], "responseHeader": ["X-A"]}],
    "encryption": {"defaultKmsKeyName": "k1"}, "logging": {"logBucket": "lb", "logObjectPrefix": "lp"},
    "website": {"mainPageSuffix": "index.html", "notFoundPage": "404.html"},
    "iamConfiguration": {"uniformBucketLevelAccess": {"enabled": true, "lockedTime": "2025-01-01T00:00:00Z"},
                         "publicAccessPrevention": "enforced"},
    "rpo": "ASYNC_TURBO", "customPlacementConfig": {"dataLocations": ["EU-WEST1", "EU-NORTH1"]},
    "autoclass": {"enabled": true, "toggleTime": "2024-05-01T00:00:00Z", "terminalStorageClass": "ARCHIVE",
                  "terminalStorageClassUpdateTime": "bad"},
    "objectRetention": {"mode": "Enabled"},
    "softDeletePolicy": {"retentionDurationSeconds": 604800, "effectiveTime": "2024-06-01T00:00:00Z"},
    "hierarchicalNamespace": {"enabled": false}, "unknownMember": [1, 2]
  })");
  // Both assertions have to come before the dereferences below: the first guards the Result, the
  // second the optional inside it.
  ASSERT_TRUE(a) << a.error().message();
  ASSERT_TRUE(a->has_value());
  BucketAttrs want;
  want.Name = "b1";
  want.Location = "EU";
  want.StorageClass = "NEARLINE";
  want.Etag = "CAE=";
  want.LocationType = "dual-region";
  // The largest unsigned 64-bit value, sent as a quoted string. Passing through a signed integer
  // or a double would lose it.
  want.ProjectNumber = UINT64_MAX;
  want.DefaultEventBasedHold = true;
  want.Labels = {{"k", "v"}};
  want.MetaGeneration = INT64_MAX;
  // The fraction .5 in the answer's timeCreated is half a second, hence 10:00:00 plus 500ms.
  want.Created = BucketTime(2024, 3, 1, 10).Add(500ms);
  // The answer says 11:00 at +02:00, which is 09:00 UTC. The expected time is built with offset 0,
  // so equality has to compare instants and not the written clock time.
  want.Updated = BucketTime(2024, 3, 2, 9);
  // The entry's etag in the answer has no counterpart here, just as the generation in the default
  // object list has none below.
  want.ACL = {{.Entity = "user-a@x",
               .EntityID = "id1",
               .Role = "OWNER",
               .Domain = "x",
               .Email = "a@x",
               .ProjectTeam = ProjectTeam{"77", "editors"}}};
  want.DefaultObjectACL = {{.Entity = "allUsers", .Role = "READER"}};
  want.VersioningEnabled = true;
  want.RequesterPays = true;
  // CustomTimeBefore is left unset because the answer's "2021-13-01" names no month; the bad date
  // costs that one field, not the rule or the answer. isLive false becomes Archived.
  want.Lifecycle.Rules = {{.Action = {.Type = "SetStorageClass", .StorageClass = "COLDLINE"},
                           .Condition = {.AgeInDays = 30,
                                         .CreatedBefore = BucketTime(2020, 2, 29),
                                         .DaysSinceCustomTime = 4,
                                         .DaysSinceNoncurrentTime = 5,
                                         .Liveness = Liveness::Archived,
                                         .MatchesPrefix = {"p/"},
                                         .MatchesStorageClasses = {"STANDARD"},
                                         .MatchesSuffix = {".log"},
                                         .NoncurrentTimeBefore = BucketTime(2022, 1, 2),
                                         .NumNewerVersions = 6}}};
  // The period arrives as the quoted second count "86400", which is 24h.
  want.RetentionPolicy = RetentionPolicy{24h, BucketTime(2024, 1, 1), true};
  want.CORS = {{.MaxAge = 1h, .Methods = {"GET"}, .Origins = {"*"}, .ResponseHeaders = {"X-A"}}};
  want.Encryption = BucketEncryption{"k1"};
  want.Logging = BucketLogging{"lb", "lp"};
  want.Website = BucketWebsite{"index.html", "404.html"};
  want.UniformBucketLevelAccess = {true, BucketTime(2025, 1, 1)};
  want.PublicAccessPrevention = PublicAccessPrevention::Enforced;
  want.RPO = RPO::AsyncTurbo;
  want.CustomPlacementConfig = CustomPlacementConfig{{"EU-WEST1", "EU-NORTH1"}};
  // TerminalStorageClassUpdateTime stays unset since its text "bad" is no time, while the rest of
  // the block is kept.
  want.Autoclass = Autoclass{.Enabled = true, .ToggleTime = BucketTime(2024, 5, 1), .TerminalStorageClass = "ARCHIVE"};
  want.ObjectRetentionMode = "Enabled";
  // The effective time comes first in this struct and the duration second, the reverse of
  // RetentionPolicy above. 604800 seconds are 168h.
  want.SoftDeletePolicy = SoftDeletePolicy{BucketTime(2024, 6, 1), 168h};
  want.HierarchicalNamespace = HierarchicalNamespace{false};
  // The first star opens the Result and the second the optional, giving the BucketAttrs itself.
  EXPECT_TRUE(**a == want);
  // Field by field, for a readable failure.
  EXPECT_EQ((*a)->Created, want.Created);
  EXPECT_EQ((*a)->Updated, want.Updated);
  EXPECT_TRUE((*a)->Lifecycle == want.Lifecycle);
  EXPECT_TRUE((*a)->ACL == want.ACL);
  EXPECT_TRUE((*a)->Autoclass == want.Autoclass);
}

// Small answers that each pin one rule of the conversion. A case holds a check function instead of
// an expected struct, so it can look at just the fields its rule concerns.
TEST(BucketAttrs, AnswerCases) {
  struct Case {
    std::string name{}, answer{};
    std::function<void(const BucketAttrs&)> check;
  };
  const Case cases[] = {
      {"retention policy without an effective time", R"({"retentionPolicy":{"retentionPeriod":"60"}})",
       [](const BucketAttrs& a) { EXPECT_FALSE(a.RetentionPolicy); }},
      {"retention period past the range of a duration saturates",
       R"({"retentionPolicy":{"retentionPeriod":"9223372036854775807","effectiveTime":"2024-01-01T00:00:00Z"}})",
       [](const BucketAttrs& a) {
         // The effective time in this answer is needed, since the case before shows that a policy
         // without one is dropped. The assertion returns from this lambda only, so the loop below
         // carries on.
         ASSERT_TRUE(a.RetentionPolicy);
         EXPECT_EQ(a.RetentionPolicy->RetentionPeriod, base::Duration::max());
       }},
      {"bucket policy only enabled with a bad locked time",
       R"({"iamConfiguration":{"bucketPolicyOnly":{"enabled":true,"lockedTime":"yesterday"}}})",
       [](const BucketAttrs& a) {
         EXPECT_TRUE(a.BucketPolicyOnly.Enabled);
         // An unreadable locked time becomes the zero time and leaves Enabled as sent. The next
         // line checks that bucketPolicyOnly is not copied into the uniform access setting on
         // reading, although creation bodies do write it under that name.
         EXPECT_TRUE(a.BucketPolicyOnly.LockedTime.IsZero());
         EXPECT_FALSE(a.UniformBucketLevelAccess.Enabled);
       }},
      {"disabled uniform access keeps no locked time",
       R"({"iamConfiguration":{"uniformBucketLevelAccess":{"enabled":false,"lockedTime":"2025-01-01T00:00:00Z"}}})",
       [](const BucketAttrs& a) { EXPECT_TRUE(a.UniformBucketLevelAccess == UniformBucketLevelAccess{}); }},
      {"unspecified prevention reads as inherited",
       R"({"iamConfiguration":{"publicAccessPrevention":"unspecified"}})",
       [](const BucketAttrs& a) { EXPECT_EQ(a.PublicAccessPrevention, PublicAccessPrevention::Inherited); }},
      {"inherited prevention", R"({"iamConfiguration":{"publicAccessPrevention":"inherited"}})",
       [](const BucketAttrs& a) { EXPECT_EQ(a.PublicAccessPrevention, PublicAccessPrevention::Inherited); }},
      {"unknown prevention", R"({"iamConfiguration":{"publicAccessPrevention":"Enforced"}})",
       [](const BucketAttrs& a) { EXPECT_EQ(a.PublicAccessPrevention, PublicAccessPrevention::Unknown); }},
      {"autoclass without a toggle time", R"({"autoclass":{"enabled":true,"terminalStorageClass":"ARCHIVE"}})",
       [](const BucketAttrs& a) { EXPECT_FALSE(a.Autoclass); }},
      {"age 0 is all objects", R"({"lifecycle":{"rule":[{"action":{"type":"Delete"},"condition":{"age":0}}]}})",
       [](const BucketAttrs& a) {
         // The size is asserted first because indexing an empty vector would be undefined.
         ASSERT_EQ(a.Lifecycle.Rules.size(), 1u);
         // An age of 0 must be told apart from no age at all, and AgeInDays is 0 in both cases.
         // AllObjects carries the difference, and creation bodies write "age":0 from it.
         EXPECT_TRUE(a.Lifecycle.Rules[0].Condition.AllObjects);
         EXPECT_EQ(a.Lifecycle.Rules[0].Condition.AgeInDays, 0);
         // Without isLive in the condition, the rule covers live and archived objects alike.
         EXPECT_EQ(a.Lifecycle.Rules[0].Condition.Liveness, Liveness::LiveAndArchived);
       }},
      {"rules without action or condition read as empty ones",
       R"({"lifecycle":{"rule":[{"condition":{"isLive":true}},{"action":{"type":"Delete"}},{}]}})",
       [](const BucketAttrs& a) {
         // Each array element yields a rule in the same position, even a bare {}, so indexes in
         // the answer and in Rules agree.
         ASSERT_EQ(a.Lifecycle.Rules.size(), 3u);
         EXPECT_EQ(a.Lifecycle.Rules[0].Action, LifecycleAction{});
         EXPECT_EQ(a.Lifecycle.Rules[0].Condition.Liveness, Liveness::Live);
         EXPECT_EQ(a.Lifecycle.Rules[1].Condition, LifecycleCondition{});
         EXPECT_EQ(a.Lifecycle.Rules[2], LifecycleRule{});
       }},
      {"absent blocks", R"({"name":"b","rpo":"default","timeCreated":"2024-02-30T00:00:00Z"})",
       [](const BucketAttrs& a) {
         EXPECT_EQ(a.Name, "b");
         // The match is on exact letter case: creation writes "DEFAULT", so the lower-case
         // "default" reads as Unknown. "Enforced" with a capital letter is treated the same way
         // for public access prevention above.
         EXPECT_EQ(a.RPO, RPO::Unknown);
         // 30 February does not exist, so the creation time reads as zero and the answer still
         // succeeds.
         EXPECT_TRUE(a.Created.IsZero());
         EXPECT_FALSE(a.VersioningEnabled || a.RequesterPays);
         EXPECT_FALSE(a.Encryption || a.Logging || a.Website || a.SoftDeletePolicy || a.HierarchicalNamespace ||
                      a.CustomPlacementConfig);
         EXPECT_TRUE(a.Lifecycle.Rules.empty());
         EXPECT_EQ(a.ObjectRetentionMode, "");
       }},
      {"64-bit numbers written as numbers", R"({"metageneration":12,"projectNumber":5})",
       [](const BucketAttrs& a) {
         // The same members arrive as quoted strings in FullAnswer; both spellings have to be
         // accepted.
         EXPECT_EQ(a.MetaGeneration, 12);
         EXPECT_EQ(a.ProjectNumber, 5u);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = BucketFromAnswer(c.answer);
    // These assertions end the whole test, so a case that fails to decode stops the cases after
    // it, whereas a failed check inside c.check does not.
    ASSERT_TRUE(a) << a.error().message();
    ASSERT_TRUE(a->has_value());
    c.check(**a);
  }
}

// Answers that must be refused, each with a piece of text the error has to contain. Wrong JSON
// types are reported with the path to the member, including array indexes and map keys, as in
// lifecycle.rule[0].condition.age and labels.a.
TEST(BucketAttrs, AnswerFailures) {
  struct Case {
    std::string answer{}, error{};
  };
  // The first case fails in the retention policy's effective time: a date without a time of day is
  // an error here, unlike the malformed times in other blocks, which are read as unset. Quoted
  // numbers must fit their type entirely, so "12a" is no int64 and "-1" no uint64.
  const Case cases[] = {
      {R"({"retentionPolicy":{"effectiveTime":"2024-01-01"}})", "2024-01-01"},
      {R"({"versioning":{"enabled":"true"}})",
       R"(json: cannot unmarshal string into member "versioning.enabled" of type bool)"},
      {R"({"metageneration":"12a"})", R"(member "metageneration" of type int64)"},
      {R"({"projectNumber":"-1"})", R"(member "projectNumber" of type uint64)"},
      {R"({"lifecycle":{"rule":[{"condition":{"age":"x"}}]}})", R"(member "lifecycle.rule[0].condition.age")"},
      {R"({"labels":{"a":1}})", R"(member "labels.a" of type string)"},
      {R"({"acl":{}})", R"(member "acl" of type []object)"},
      {R"([])", "cannot unmarshal array"},
      {R"({"name":"b",})", ""},
  };
  for (const auto& c : cases) {
    auto a = BucketFromAnswer(c.answer);
    ASSERT_FALSE(a) << c.answer;
    // Looking for a substring leaves the rest of the message free to change.
    EXPECT_NE(a.error().message().find(c.error), std::string::npos) << c.answer << ": " << a.error().message();
  }
}

// Each case fills a fresh BucketAttrs and compares the complete body, so a member sent by mistake
// fails the test as surely as a missing one. The lifecycle appears in every expected body because
// creation sends it even with no rules.
TEST(BucketAttrs, CreationBodies) {
  struct Case {
    std::string name{};
    std::function<void(BucketAttrs&)> set;
    json want{};
  };
  const Case cases[] = {
      {"no rules still sends the lifecycle", [](BucketAttrs&) {}, json::parse(R"({"lifecycle":{"rule":[]}})")},
      {"fields outside the creation body are left out",
       [](BucketAttrs& a) {
         // None of the values from here to PredefinedACL may show up in the body; they are set so
         // that a leak would be seen.
         a.DefaultEventBasedHold = true;
         a.MetaGeneration = 3;
         a.Created = BucketTime(2024, 1, 1);
         a.Etag = "e";
         a.LocationType = "region";
         a.ProjectNumber = 4;
         a.ObjectRetentionMode = "Enabled";
         a.PredefinedACL = "private";
         // Only entity and role of an access entry are sent; EntityID and Email are dropped.
         a.ACL = {{.Entity = "allUsers", .EntityID = "x", .Role = "READER", .Email = "e"}};
       },
       json::parse(R"({"acl":[{"entity":"allUsers","role":"READER"}],"lifecycle":{"rule":[]}})")},
      {"a present soft-delete policy sends its 0",
       [](BucketAttrs& a) { a.SoftDeletePolicy = SoftDeletePolicy{BucketTime(2024, 1, 1), 0s}; },
       json::parse(R"({"lifecycle":{"rule":[]},"softDeletePolicy":{"retentionDurationSeconds":"0"}})")},
      {"durations in whole seconds, truncated",
       [](BucketAttrs& a) {
         // Truncation and not rounding: 1900ms gives 1, 59999ms gives 59 and 2500ms gives 2. The
         // first two are written as quoted strings, while maxAgeSeconds is a plain number.
         a.SoftDeletePolicy = SoftDeletePolicy{{}, 1900ms};
         a.RetentionPolicy = RetentionPolicy{.RetentionPeriod = 59999ms};
         a.CORS = {{.MaxAge = 2500ms, .Methods = {"PUT"}}};
       },
       json::parse(R"({"lifecycle":{"rule":[]},"softDeletePolicy":{"retentionDurationSeconds":"1"},
                      "retentionPolicy":{"retentionPeriod":"59"},"cors":[{"maxAgeSeconds":2,"method":["PUT"]}]})")},
      {"unspecified prevention writes inherited; bucket policy only turns on uniform access",
       [](BucketAttrs& a) {
         // Unspecified has no spelling of its own when written; it goes out as "inherited", the
         // same text as Inherited gives.
         a.PublicAccessPrevention = PublicAccessPrevention::Unspecified;
         // The older setting is sent under uniformBucketLevelAccess, not under bucketPolicyOnly.
         a.BucketPolicyOnly.Enabled = true;
       },
       json::parse(R"({"lifecycle":{"rule":[]},"iamConfiguration":{"publicAccessPrevention":"inherited",
                      "uniformBucketLevelAccess":{"enabled":true}}})")},
      {"inherited prevention alone",
       [](BucketAttrs& a) { a.PublicAccessPrevention = PublicAccessPrevention::Inherited; },
       json::parse(R"({"lifecycle":{"rule":[]},"iamConfiguration":{"publicAccessPrevention":"inherited"}})")},
      {"copies and flags",
       [](BucketAttrs& a) {
         a.Name = "b";
         a.Location = "US";
         a.StorageClass = "STANDARD";
         a.VersioningEnabled = true;
         a.RequesterPays = true;
         a.Labels = {{"a", "1"}};
         a.Encryption = BucketEncryption{"k"};
         a.Logging = BucketLogging{"lb", ""};
         a.Website = BucketWebsite{"", "404"};
         a.CustomPlacementConfig = CustomPlacementConfig{{"A", "B"}};
         a.HierarchicalNamespace = HierarchicalNamespace{true};
         a.RPO = RPO::Default;
         // The toggle time is set but missing from the expected body, which carries the flag and
         // the terminal class alone.
         a.Autoclass = Autoclass{.Enabled = true, .ToggleTime = BucketTime(2024, 1, 1), .TerminalStorageClass = "NEARLINE"};
         a.DefaultObjectACL = {{.Entity = "project-owners-1", .Role = "OWNER"}};
       },
       json::parse(R"({"name":"b","location":"US","storageClass":"STANDARD","versioning":{"enabled":true},
                      "billing":{"requesterPays":true},"labels":{"a":"1"},"encryption":{"defaultKmsKeyName":"k"},
                      "logging":{"logBucket":"lb"},"website":{"notFoundPage":"404"},
                      "customPlacementConfig":{"dataLocations":["A","B"]},"hierarchicalNamespace":{"enabled":true},
                      "rpo":"DEFAULT","autoclass":{"enabled":true,"terminalStorageClass":"NEARLINE"},
                      "defaultObjectAcl":[{"entity":"project-owners-1","role":"OWNER"}],
                      "lifecycle":{"rule":[]}})")},
      {"lifecycle rules",
       [](BucketAttrs& a) {
         // AllObjects overrides AgeInDays: the body must say age 0, not 9.
         LifecycleRule all{.Action = {.Type = "Delete"}, .Condition = {.AllObjects = true, .AgeInDays = 9}};
         // With AllObjects unset, AgeInDays 0 means no age condition and is left out.
         // CreatedBefore is 23:30 at one hour behind UTC, already 2 March in UTC, yet the expected
         // date is 2024-03-01: dates are written in the time's own offset.
         LifecycleRule live{.Action = {.Type = "SetStorageClass", .StorageClass = "COLDLINE"},
                            .Condition = {.AgeInDays = 0,
                                          .CreatedBefore = BucketTime(2024, 3, 1, 23, 30, 0, -3600),
                                          .DaysSinceCustomTime = 2,
                                          .Liveness = Liveness::Live,
                                          .MatchesStorageClasses = {"STANDARD"},
                                          .NumNewerVersions = 3}};
         // A negative age is left out like 0. Year 999 is padded to "0999" to keep four digits,
         // and 01:00 at +02:00 stays on 31 December although it is still the 30th in UTC. The
         // unset action is written as an empty object.
         LifecycleRule archived{.Condition = {.AgeInDays = -4,
                                              .CustomTimeBefore = BucketTime(999, 1, 2),
                                              .Liveness = Liveness::Archived,
                                              .NoncurrentTimeBefore = BucketTime(2024, 12, 31, 1, 0, 0, 7200)}};
         // A liveness outside the enumerators writes no isLive, so the condition comes out empty.
         LifecycleRule other{.Condition = {.Liveness = static_cast<Liveness>(7)}};
         a.Lifecycle.Rules = {all, live, archived, other};
       },
       json::parse(R"({"lifecycle":{"rule":[
           {"action":{"type":"Delete"},"condition":{"age":0}},
           {"action":{"type":"SetStorageClass","storageClass":"COLDLINE"},
            "condition":{"createdBefore":"2024-03-01","daysSinceCustomTime":2,"isLive":true,
                         "matchesStorageClass":["STANDARD"],"numNewerVersions":3}},
           {"action":{},"condition":{"customTimeBefore":"0999-01-02","isLive":false,
                                      "noncurrentTimeBefore":"2024-12-31"}},
           {"action":{},"condition":{}}]}})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BucketAttrs a;
    c.set(a);
    EXPECT_EQ(Body(toRawBucket(a)), c.want);
  }
}

// What the creation body carries of the attributes comes back from an answer of that body.
TEST(BucketAttrs, LifecycleRoundTrip) {
  // The values are picked to survive the trip: the first rule goes out as age 0 and returns as
  // AllObjects, and the date is midnight UTC because the body keeps just the day, so a time of day
  // would be lost.
  Lifecycle l;
  l.Rules = {{.Action = {.Type = "Delete"}, .Condition = {.AllObjects = true}},
             {.Action = {.Type = "Delete"},
              .Condition = {.AgeInDays = 5, .CreatedBefore = BucketTime(2023, 7, 9), .Liveness = Liveness::Archived}}};
  raw::BucketLifecycle rl = toRawLifecycle(l);
  base::Result<std::string> text = rl.MarshalJSON();
  ASSERT_TRUE(text);
  // toRawLifecycle yields the inner block alone, so its text is wrapped in a bucket object before
  // it can be read as an answer.
  auto a = BucketFromAnswer(R"({"lifecycle":)" + *text + "}");
  ASSERT_TRUE(a && a->has_value());
  EXPECT_EQ((*a)->Lifecycle, l);
}

// In a patch body a missing member leaves the setting alone, null removes it and a value replaces
// it. The cases check which of the three each update produces; unlike creation, an untouched
// update sends an empty object with no lifecycle.
TEST(BucketAttrs, PatchBodies) {
  struct Case {
    std::string name{};
    std::function<void(BucketAttrsToUpdate&)> set;
    json want{};
  };
  const Case cases[] = {
      {"nothing to change", [](BucketAttrsToUpdate&) {}, json::object()},
      {"retention period 0 and an empty key name remove their blocks",
       [](BucketAttrsToUpdate& u) {
         // The policy is present but its period is 0, which asks for removal and so gives null.
         // Leaving the optional empty would send nothing.
         u.RetentionPolicy = RetentionPolicy{};
         u.Encryption = BucketEncryption{};
       },
       json::parse(R"({"retentionPolicy":null,"encryption":null})")},
      {"retention period and key name",
       [](BucketAttrsToUpdate& u) {
         u.RetentionPolicy = RetentionPolicy{.RetentionPeriod = 90s};
         u.Encryption = BucketEncryption{"k"};
       },
       json::parse(R"({"retentionPolicy":{"retentionPeriod":"90"},"encryption":{"defaultKmsKeyName":"k"}})")},
      {"only deleted labels",
       [](BucketAttrsToUpdate& u) {
         u.DeleteLabel("a");
         u.DeleteLabel("b");
       },
       json::parse(R"({"labels":{"a":null,"b":null}})")},
      {"a deleted label beats a set one, before or after",
       [](BucketAttrsToUpdate& u) {
         // The order of calls is varied on purpose: "a" is set and then deleted, "c" deleted and
         // then set. Both end as null, so deletion wins whichever came last, and only "b" keeps a
         // value.
         u.SetLabel("a", "1");
         u.DeleteLabel("a");
         u.DeleteLabel("c");
         u.SetLabel("c", "3");
         u.SetLabel("b", "2");
       },
       json::parse(R"({"labels":{"a":null,"b":"2","c":null}})")},
      {"soft delete in whole seconds; 0 removes it",
       [](BucketAttrsToUpdate& u) { u.SoftDeletePolicy = SoftDeletePolicy{{}, 1900ms}; },
       json::parse(R"({"softDeletePolicy":{"retentionDurationSeconds":"1"}})")},
      {"soft delete 0", [](BucketAttrsToUpdate& u) { u.SoftDeletePolicy = SoftDeletePolicy{}; },
       json::parse(R"({"softDeletePolicy":null})")},
      {"predefined lists clear the access lists",
       [](BucketAttrsToUpdate& u) {
         // A predefined list replaces the explicit one, so the body sends empty arrays even though
         // u.acl holds an entry. The predefined names themselves are not part of the body.
         u.PredefinedACL = "private";
         u.PredefinedDefaultObjectACL = "publicRead";
         u.acl = {{.Entity = "allUsers", .Role = "READER"}};
       },
       json::parse(R"({"acl":[],"defaultObjectAcl":[]})")},
      {"false flags are sent",
       [](BucketAttrsToUpdate& u) {
         // A flag set to false is a change to send, while an unset one is left out. Creation
         // differs: default flags do not appear in its bodies.
         u.VersioningEnabled = false;
         u.RequesterPays = false;
         u.DefaultEventBasedHold = false;
       },
       json::parse(R"({"versioning":{"enabled":false},"billing":{"requesterPays":false},
                      "defaultEventBasedHold":false})")},
      {"uniform access wins over bucket policy only; prevention joins it",
       [](BucketAttrsToUpdate& u) {
         // Both settings would be written to the same uniformBucketLevelAccess member, so one has
         // to win. The false from UniformBucketLevelAccess is sent and the true here is discarded.
         u.BucketPolicyOnly = BucketPolicyOnly{.Enabled = true};
         u.UniformBucketLevelAccess = UniformBucketLevelAccess{.Enabled = false};
         u.PublicAccessPrevention = PublicAccessPrevention::Enforced;
       },
       json::parse(R"({"iamConfiguration":{"uniformBucketLevelAccess":{"enabled":false},
                      "publicAccessPrevention":"enforced"}})")},
      {"prevention alone",
       [](BucketAttrsToUpdate& u) { u.PublicAccessPrevention = PublicAccessPrevention::Unspecified; },
       json::parse(R"({"iamConfiguration":{"publicAccessPrevention":"inherited"}})")},
      {"empty lists clear CORS and lifecycle",
       [](BucketAttrsToUpdate& u) {
         // emplace makes the optional present with no entries, which sends an empty list; an
         // optional left unset would leave the existing rules in place.
         u.CORS.emplace();
         u.Lifecycle.emplace();
       },
       json::parse(R"({"cors":[],"lifecycle":{"rule":[]}})")},
      {"empty logging and website remove them; autoclass sends its false flag",
       [](BucketAttrsToUpdate& u) {
         u.Logging = BucketLogging{};
         u.Website = BucketWebsite{};
         // Autoclass is turned off through its flag, not by null as logging and website are.
         u.Autoclass = Autoclass{};
       },
       json::parse(R"({"logging":null,"website":null,"autoclass":{"enabled":false}})")},
      {"texts and enumerations",
       [](BucketAttrsToUpdate& u) {
         u.StorageClass = "ARCHIVE";
         u.RPO = RPO::AsyncTurbo;
         u.Logging = BucketLogging{"", "p"};
         u.Website = BucketWebsite{"i", ""};
         u.Autoclass = Autoclass{.Enabled = true, .TerminalStorageClass = "ARCHIVE"};
         u.CORS = std::vector<CORS>{{.MaxAge = 10s, .Origins = {"o"}}};
       },
       json::parse(R"({"storageClass":"ARCHIVE","rpo":"ASYNC_TURBO","logging":{"logObjectPrefix":"p"},
                      "website":{"mainPageSuffix":"i"},"autoclass":{"enabled":true,"terminalStorageClass":"ARCHIVE"},
                      "cors":[{"maxAgeSeconds":10,"origin":["o"]}]})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BucketAttrsToUpdate u;
    c.set(u);
    // Passing BucketAttrsToUpdate is what selects the patch conversion; the creation test calls
    // the same name with BucketAttrs.
    EXPECT_EQ(Body(toRawBucket(u)), c.want);
  }
}

// A request of one kind that records what was set on it.
class RecordingBucketRequest final : public ConditionedRequest {
 public:
  explicit RecordingBucketRequest(ConditionedRequestKind kind) : kind_(kind) {}
  ConditionedRequestKind kind() const override { return kind_; }
  // Setting the same condition twice would keep the last value, since the map holds one entry per
  // setter.
  void setCondition(CondSetter setter, std::int64_t value) override { set[setter] = value; }
  // Public so the test can compare it directly. An empty map means that no condition reached the
  // request.
  std::map<CondSetter, std::int64_t> set;

 private:
  ConditionedRequestKind kind_;
};

// Runs applyBucketConds over combinations of conditions and request kinds, checking both the error
// text and what was set. Exactly one of the two metageneration conditions may be given, and the
// request kind has to support it.
TEST(BucketConditions, Apply) {
  using enum CondSetter;
  using Kind = ConditionedRequestKind;
  struct Case {
    std::optional<BucketConditions> conds{};
    Kind kind{};
    std::string error{};
    std::map<CondSetter, std::int64_t> want{};
  };
  // No conditions at all is fine, but a present struct with nothing filled in is an error, as is
  // one with both fields. A negative value such as -2 is passed on unchanged. The two object
  // compose kinds refuse metageneration conditions, with the condition named in the message.
  const Case cases[] = {
      {std::nullopt, Kind::BucketGet, "", {}},
      {BucketConditions{}, Kind::BucketPatch, "storage: patch: empty conditions", {}},
      {BucketConditions{3, 4}, Kind::BucketPatch, "storage: patch: multiple conditions specified for metageneration",
       {}},
      {BucketConditions{.MetagenerationMatch = 3}, Kind::BucketDelete, "", {{IfMetagenerationMatch, 3}}},
      {BucketConditions{.MetagenerationNotMatch = -2}, Kind::BucketGet, "", {{IfMetagenerationNotMatch, -2}}},
      {BucketConditions{.MetagenerationNotMatch = 5}, Kind::ObjectCompose,
       "storage: patch: ifMetagenerationNotMatch not supported", {}},
      {BucketConditions{.MetagenerationMatch = 5}, Kind::ComposeSource,
       "storage: patch: ifMetagenerationMatch not supported", {}},
  };
  for (const auto& c : cases) {
    RecordingBucketRequest req(c.kind);
    // An empty optional becomes a null pointer, the form in which a caller says there are no
    // conditions. "patch" is used for every kind here and only labels the error text.
    base::Error err = applyBucketConds("patch", c.conds ? &*c.conds : nullptr, req);
    EXPECT_EQ(err ? err.message() : "", c.error);
    // For the failing cases this also proves that the request was left untouched, not half filled
    // in.
    EXPECT_EQ(req.set, c.want) << c.error;
  }
}

}  // namespace
}  // namespace cloud::storage
