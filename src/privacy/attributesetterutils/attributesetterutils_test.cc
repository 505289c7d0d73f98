#include "privacy/attributesetterutils/attributesetterutils.h"

#include <gtest/gtest.h>

#include "base/fingerprint2011/fingerprint2011.h"
#include "cloud/testing/scoped_env.h"

namespace privacy::attributesetterutils {
namespace {

std::uint64_t SetterFingerprint(std::string_view s) { return base::fingerprint2011::Hash(base::AsBytes(s)); }

// The hash layouts: owner bits 0-27 and HOKL bits 28-51 under the type, or HOKL bits 0-51 under
// the type with bit 59 set.
std::uint64_t ExpectWithOwner(std::string_view hokl, std::string_view owner, std::uint64_t type) {
  return (SetterFingerprint(owner) & 0x0000'0000'0FFF'FFFFull) | (SetterFingerprint(hokl) & 0x000F'FFFF'F000'0000ull) |
         (type << 52);
}
std::uint64_t ExpectWithoutOwner(std::string_view hokl, std::uint64_t type) {
  return (SetterFingerprint(hokl) & 0x000F'FFFF'FFFF'FFFFull) | ((type | 0x80) << 52);
}

TEST(CanonicalizeCollectionNameToLogicalName, MasksGeneratedSegments) {
  const struct {
    const char* job;
    const char* want;
  } cases[] = {
      {"server-a1b2", "server-%%%%"},
      {"worker-deadbeef", "worker-%%%%%%%%"},
      {"web-abc", "web-abc"},
      {"job12345", "jo%%%%%%"},
      // 20 hex characters, first digit at 5: only the last 16 are masked.
      {"svc-fedcb0123456789abcde", "svc-fedc%%%%%%%%%%%%%%%%"},
      {"my_app.0f3a9c-x", "my_app.%%%%%%-x"},
      {"task-12", "task-%%"},             // all digits: masked although shorter than 4
      {"build-x9f2", "build-x9f2"},       // trailing hex run of 3
      {"build-xa9f2", "build-x%%%%"},     // trailing hex run of 4
      {"web-ab1", "web-ab1"},             // all hex, first digit at 2, run below 4
      {"web-a12", "web-%%%"},             // all hex, first digit at 1
      {"DEADBEEF-", "DEADBEEF-"},         // upper case is no hex here; empty last segment
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CanonicalizeCollectionNameToLogicalName(c.job), c.want) << c.job;
}

TEST(HashAttributeSetterTyped, FollowsTheTypeAndOwnerRules) {
  const struct {
    const char* hokl;
    const char* owner;
    std::int32_t type;
    std::optional<std::uint64_t> want;
  } cases[] = {
      // Type 0 takes the type of the scheme, 127 for an unknown one.
      {"prod://cell:svc", "", 0, ExpectWithOwner("prod://cell:svc", "svc", 3)},
      {"mystery://x:y", "", 0, ExpectWithoutOwner("mystery://x:y", 127)},
      {"mystery://x:y", "ann", 0, ExpectWithOwner("mystery://x:y", "ann", 127)},
      {"experimental://sandbox_client1:dave", "", 0, ExpectWithOwner("experimental://sandbox_client1:dave", "dave", 6)},
      {"no-scheme", "", 0, std::nullopt},
      // Type 1: the token after "ostreljob://", or "invalid-owner".
      {"ostreljob://alice:job:*", "", 1, ExpectWithOwner("ostreljob://alice:job:*", "alice", 1)},
      {"ostreljob://alice:job:*", "bob", 1, ExpectWithOwner("ostreljob://alice:job:*", "bob", 1)},
      {"ostreljob://:job:*", "", 1, ExpectWithOwner("ostreljob://:job:*", "invalid-owner", 1)},
      {"ostrel", "", 1, ExpectWithOwner("ostrel", "invalid-owner", 1)},
      // Type 2 without an owner: no owner bits, bit 59 set.
      {"frontend://svc", "", 2, ExpectWithoutOwner("frontend://svc", 2)},
      {"frontend://svc", "carl", 2, ExpectWithOwner("frontend://svc", "carl", 2)},
      // Type 3: after the last ':', which must not be the one of "://".
      {"prod://a:b:c", "", 3, ExpectWithOwner("prod://a:b:c", "c", 3)},
      {"prod://abc", "", 3, ExpectWithOwner("prod://abc", "invalid-owner", 3)},
      // Types 4 and 10: the token after the first ':' from the start on.
      {"flume_pipeline://proj:owner:rest", "", 4, ExpectWithOwner("flume_pipeline://proj:owner:rest", "owner", 4)},
      {"flume_pipeline://proj", "", 4, ExpectWithOwner("flume_pipeline://proj", "invalid-owner", 4)},
      {"sql_pipeline://p:team:q", "", 10, ExpectWithOwner("sql_pipeline://p:team:q", "team", 10)},
      {"sql_pipeline://p:", "", 10, ExpectWithOwner("sql_pipeline://p:", "invalid-owner", 10)},
      // Type 7: a 32-character prefix hashes without an owner, a 31-character one names it.
      {"experimental://workbench_robot1:x", "", 7, ExpectWithoutOwner("experimental://workbench_robot1:x", 7)},
      {"experimental://workbench_user1:carol:z", "", 7,
       ExpectWithOwner("experimental://workbench_user1:carol:z", "carol", 7)},
      {"experimental://workbench_robot1:x", "eve", 7, ExpectWithOwner("experimental://workbench_robot1:x", "eve", 7)},
      // Type 19 is classified by the prefix.
      {"experimental://sandbox_client1:dave", "", 19, ExpectWithOwner("experimental://sandbox_client1:dave", "dave", 6)},
      {"experimental://workbench_shared:z", "", 19, ExpectWithoutOwner("experimental://workbench_shared:z", 7)},
      {"experimental://other:x", "", 19, ExpectWithoutOwner("experimental://other:x", 19)},
      {"experimental://other:x", "eve", 19, ExpectWithOwner("experimental://other:x", "eve", 19)},
      {"cloud_project://p", "", 13, ExpectWithoutOwner("cloud_project://p", 13)},
      {"ostreljob://alice:job:*", "", 23, std::nullopt},
      {"ostreljob://alice:job:*", "", -1, std::nullopt},
      {"", "alice", 1, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HashAttributeSetterTyped(c.hokl, c.owner, c.type), c.want) << c.hokl << " " << c.owner << " " << c.type;
  }
  EXPECT_EQ(*HashAttributeSetterTyped("frontend://svc", "", 2) >> 52, 0x82u);
}

TEST(HoklFor, BuildsTheJobIdentifierFromTheEnvironment) {
  const struct {
    JobEnvironment env;
    const char* want_v1;  // the HOKL, or the error's text after "!"
    const char* want_v2;
  } cases[] = {
      {{"", "xy"}, "!not running under ostrellet", "!not running under ostrellet"},
      {{"3.server-a1b2.alice.1000", ""}, "!failed to construct hokl", "ostreljob://alice:server-%%%%:*"},
      {{"3.server-a1b2.alice.1000", "xy"}, "ostreljob://alice:server-a1b2:xy", "ostreljob://alice:server-%%%%:*"},
      {{"garbage", "xy"}, "!failed to construct hokl", "!failed to construct hokl"},
  };
  for (const auto& c : cases) {
    for (const bool v2 : {false, true}) {
      const auto hokl = HoklFor(c.env, v2);
      EXPECT_EQ(hokl ? *hokl : "!" + hokl.error().message(), v2 ? c.want_v2 : c.want_v1) << c.env.task_handle;
    }
  }
}

TEST(HoklHash, HashesBothVersionsOrFailsLikeTheHokl) {
  const JobEnvironment full{"3.server-a1b2.alice.1000", "xy"};
  EXPECT_EQ(HoklHashV1For(full), static_cast<std::uint32_t>(SetterFingerprint("ostreljob://alice:server-a1b2:xy")));
  EXPECT_EQ(HoklHashV2For(full), ExpectWithOwner("ostreljob://alice:server-%%%%:*", "alice", 1));

  const JobEnvironment no_cell{"3.server-a1b2.alice.1000", ""};
  EXPECT_EQ(HoklHashV1For(no_cell).error().message(), "failed to construct hokl");
  EXPECT_TRUE(HoklHashV2For(no_cell).has_value());
  EXPECT_EQ(HoklHashV2For(JobEnvironment{}).error().message(), "not running under ostrellet");
}

TEST(CurrentJobHoklHashed, KeepsItsFirstResultForTheLifeOfTheProcess) {
  cloud::testing::ScopedEnv handle("OSTREL_TASK_HANDLE", "3.server-a1b2.alice.1000");
  cloud::testing::ScopedEnv cell("OSTREL_PHYSICAL_CELL", "xy");
  const auto v1 = CurrentJobHoklHashed();
  const auto v2 = CurrentJobHoklHashedV2();
  ASSERT_EQ(v1, HoklHashV1For(JobEnvironment::FromProcess()));
  ASSERT_EQ(v2, HoklHashV2For(JobEnvironment::FromProcess()));

  cloud::testing::ScopedEnv other_handle("OSTREL_TASK_HANDLE", "4.other.bob.1001");
  cloud::testing::ScopedEnv no_cell("OSTREL_PHYSICAL_CELL", std::nullopt);
  EXPECT_EQ(CurrentJobHoklHashed(), v1);
  EXPECT_EQ(CurrentJobHoklHashedV2(), v2);
  EXPECT_EQ(ComputeHokl(true), "ostreljob://bob:other:*");
}

}  // namespace
}  // namespace privacy::attributesetterutils
