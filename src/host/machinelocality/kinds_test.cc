/*
 * Checks the name translations in both directions, the exact text of the shared errors, and which
 * kinds a host name may be asked about. Failing input is compared by error value with ==, the way
 * callers are meant to tell the errors apart.
 */
#include "host/machinelocality/kinds.h"

#include <gtest/gtest.h>

#include "host/deployment/deployment.h"

namespace host::machinelocality {
namespace {

namespace loc = host::locality;

TEST(MachineLocalityKindsTest, NamesBothWays) {
  const struct {
    const char* name;
    Kind kind;
  } named[] = {{"cluster", loc::CLUSTER},     {"ip_cluster", loc::IP_CLUSTER},       {"metro", loc::METRO},
               {"cloud_universe", loc::CLOUD_UNIVERSE}, {"building_type", loc::BUILDING_TYPE}};
  for (const auto& c : named) {
    // No case expects UNKNOWN, so using it as the fallback makes a failed parse show up as a
    // mismatch.
    EXPECT_EQ(KindForString(c.name).value_or(loc::UNKNOWN), c.kind) << c.name;
    EXPECT_EQ(StringForKind(c.kind).value_or("?"), c.name);
  }
  EXPECT_EQ(KindForString("Ip_Cluster").value_or(loc::UNKNOWN), loc::IP_CLUSTER);

  const struct {
    const char* name;
    base::Error want;
  } bad_names[] = {{"unknown", ErrUnknownKind()}, {"UNKNOWN", ErrUnknownKind()}, {"clusters", ErrInvalidKind()},
                   {"", ErrInvalidKind()}};
  for (const auto& c : bad_names) EXPECT_EQ(KindForString(c.name).error(), c.want) << c.name;

  // 0 is UNKNOWN; 4 and 25 lie within the slot range but have no name; 28 and -1 are just outside
  // its two ends.
  const struct {
    int kind;
    base::Error want;
  } bad_kinds[] = {{0, ErrUnknownKind()}, {4, ErrInvalidKind()}, {25, ErrInvalidKind()},
                   {28, ErrInvalidKind()}, {-1, ErrInvalidKind()}};
  for (const auto& c : bad_kinds) EXPECT_EQ(StringForKind(static_cast<Kind>(c.kind)).error(), c.want) << c.kind;
}

TEST(MachineLocalityKindsTest, ErrorsAreCanonicalStatuses) {
  // The message carries the canonical code as a prefix, so one comparison pins both the code and
  // the text.
  EXPECT_EQ(ErrInvalidKindForHostKind().message(), "generic::invalid_argument: invalid locality kind for host kind");
  EXPECT_EQ(ErrKeyNotFound().message(), "generic::not_found: key not found");
  EXPECT_EQ(ErrInvalidKind().message(), "generic::invalid_argument: invalid locality kind");
  EXPECT_EQ(ErrUnknownKind().message(),
            "generic::invalid_argument: use of locality kind UNKNOWN is always an error");
}

// Production hosts may be asked about the 18 kinds of where they stand; no other host, and no
// host name about an IP kind.
TEST(MachineLocalityKindsTest, HostKindTable) {
  const std::string corp = "abc12.corp." + host::deployment::Get().company_label + ".com";
  int allowed = 0;
  // The loop also passes slots with no named kind, such as 4 and 25, which must not add to the
  // count.
  for (int k = 0; k < kKindSlots; ++k) {
    const auto kind = static_cast<Kind>(k);
    if (LocalityIsValidForHostName("abc12", kind)) ++allowed;
    EXPECT_FALSE(LocalityIsValidForHostName(corp, kind)) << k;
  }
  // The count notices a kind added to or dropped from the list but not one swapped for another, so
  // the checks after it name particular kinds.
  EXPECT_EQ(allowed, 18);
  EXPECT_TRUE(LocalityIsValidForHostName("abc12", loc::BUILDING_TYPE));
  EXPECT_FALSE(LocalityIsValidForHostName("abc12", loc::IP_CLUSTER));
  EXPECT_FALSE(LocalityIsValidForHostName("abc12", loc::IP_SATELLITE));
  EXPECT_FALSE(LocalityIsValidForHostName("abc12", loc::CLUSTER_IP));
}

}  // namespace
}  // namespace host::machinelocality
