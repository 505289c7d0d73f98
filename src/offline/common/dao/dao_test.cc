/*
 * Pins the joined key paths to their full text and checks that the name pattern accepts an
 * appliance name but refuses one with a further segment after it.
 */
#include "offline/common/dao/dao.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

namespace offline::common::dao {
namespace {

TEST(DaoTest, CMEKPathsAndNamePattern) {
  EXPECT_EQ(CMEKKeyPath(), "/mnt/fv_metadata/keys/cmek_pub.pem");
  EXPECT_EQ(CMEKKeySignPath(), "/mnt/fv_metadata/keys/signature_cmek");
  EXPECT_TRUE(RE2::PartialMatch("projects/p1/locations/us/appliances/a9", ApplianceNamePattern()));
  EXPECT_FALSE(RE2::PartialMatch("projects/p1/locations/us/appliances/a9/x", ApplianceNamePattern()));
}

}  // namespace
}  // namespace offline::common::dao
