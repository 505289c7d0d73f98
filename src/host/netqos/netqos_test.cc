/*
 * Pins the class table from outside: names, traffic-class numbers, the full priority order and the
 * fatal end when an unnamed class is ranked. The option value is tested twice, directly on a
 * ClassFlag and through a child program that takes it on its command line.
 */
#include "host/netqos/netqos.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "base/log/init.h"
#include "base/testutil/child.h"

namespace host::netqos {
namespace {

TEST(NetQoSTest, NamesAndTrafficClasses) {
  const struct {
    Class c;
    const char* name;
    int traffic_class;
  } cases[] = {
      {BE1, "BE1", 0},  {BE0, "BE0", 7},   {LLQ, "LLQ", 8},   {AF1, "AF1", 1},
      {LLQ1, "LLQ1", 9}, {AF2, "AF2", 2},  {LLQ2, "LLQ2", 10}, {AF3, "AF3", 3},
      {LLQ3, "LLQ3", 11}, {AF4, "AF4", 4}, {NC0, "NC0", 6},   {NC1, "NC1", 5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.c.String(), c.name);
    EXPECT_EQ(c.c.TrafficClass(), c.traffic_class) << c.name;
    // Class(1) is not in the table, so as the fallback it can equal no expected class and a failed
    // parse is noticed.
    EXPECT_EQ(ParseClass(c.name).value_or(Class(1)), c.c) << c.name;
  }
  EXPECT_EQ(ParseClass("AF3").value_or(Class(1)).value(), 96);
  // 17 lies between BE0 (16) and LLQ (20) and matches no entry; it prints in hex, as 11.
  EXPECT_EQ(Class(17).String(), "UNKNOWN QOS 11");
  EXPECT_EQ(Class(17).TrafficClass(), 7);
  EXPECT_EQ(Class(255).String(), "UNKNOWN QOS ff");
  EXPECT_FALSE(Class(17).IsNamed());
  // Parsing is exact: case and a leading space count, and the printed form of an unnamed class
  // does not parse back.
  for (const char* bad : {"af3", "AF5", "", " AF3", "UNKNOWN QOS 11"}) {
    const auto parsed = ParseClass(bad);
    ASSERT_FALSE(parsed) << bad;
    EXPECT_EQ(parsed.error().message(), "netqos: unknown class " + base::Quote(bad));
  }
}

TEST(NetQoSTest, PriorityOrder) {
  const Class lowest_first[] = {LLQ, BE0, BE1, LLQ1, AF1, LLQ2, AF2, LLQ3, AF3, AF4, NC0, NC1};
  // Covers all 144 ordered pairs, including each class against itself, where the answer must be
  // false.
  for (std::size_t i = 0; i < std::size(lowest_first); ++i) {
    for (std::size_t j = 0; j < std::size(lowest_first); ++j) {
      EXPECT_EQ(lowest_first[i].IsHigherPriorityThan(lowest_first[j]), i > j)
          << lowest_first[i].String() << " vs " << lowest_first[j].String();
    }
  }
}

TEST(NetQoSDeathTest, RankingAnUnnamedClassIsFatal) {
  // The logger's standard-error sink shows the FATAL line.
  EXPECT_DEATH(
      {
        base::log::Init();
        Class(17).IsHigherPriorityThan(BE1);
      },
      "Invalid QoS: UNKNOWN QOS 11");
  // Here the unnamed class is on the right-hand side. The pattern wants a non-digit after the 1,
  // so that "11" would not pass for it.
  EXPECT_DEATH(
      {
        base::log::Init();
        AF4.IsHigherPriorityThan(Class(1));
      },
      "Invalid QoS: UNKNOWN QOS 1[^0-9]");
}

TEST(NetQoSTest, ClassAsAnOptionValue) {
  ClassFlag flag;
  EXPECT_EQ(flag.String(), "BE1");
  EXPECT_TRUE(flag.Set("NC0").ok());
  EXPECT_EQ(std::any_cast<Class>(flag.Get()), NC0);
  const base::Error refused = flag.Set("nc1");
  EXPECT_EQ(refused.message(), "netqos: unknown class \"nc1\"");
  // The refused name must leave the earlier NC0 in place.
  EXPECT_EQ(flag.Load(), NC0);

  const std::string driver = base::testutil::BuiltProgram("qos_driver");
  const auto set = base::testutil::RunChild({driver, "--qos=LLQ2"});
  EXPECT_EQ(set.exit_code, 0) << set.err;
  EXPECT_EQ(set.out, "qos=LLQ2 traffic_class=10\n");
  // With no option given the program reports AF1, not the BE1 that a ClassFlag made without an
  // argument holds.
  const auto unset = base::testutil::RunChild({driver});
  EXPECT_EQ(unset.out, "qos=AF1 traffic_class=1\n");
  const auto bad = base::testutil::RunChild({driver, "--qos=af3"});
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_NE(bad.err.find("netqos: unknown class \"af3\""), std::string::npos) << bad.err;
}

}  // namespace
}  // namespace host::netqos
