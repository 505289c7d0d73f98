/*
 * Checks the naming rules against tables of names paired with the verdict wanted, and the argument
 * checks of CheckRead by the exact text of their errors. A base::Error is true when it holds an
 * error, so the tables compare its negation with `ok`.
 */
#include "cloud/storage/names.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "cloud/storage/storage.h"

namespace cloud::storage {
namespace {

TEST(NamesTest, BucketNames) {
  struct Case {
    std::string name;
    bool ok;
  };
  // The two dotted cases separate the limits: 63 + 1 + 63 = 127 characters pass under the dotted
  // limit of 222, while 64 + 2 = 66 fail on the 64-character first part.
  const Case cases[] = {
      {"my-bucket", true},         {"a_b.c-d", true},        {"abc", true},
      {"ab", false},               {"My-bucket", false},     {"-bucket", false},
      {"bucket-", false},          {"my bucket", false},     {"my/bucket", false},
      {"my-bucket\n", false},      {std::string(64, 'a'), false},
      {std::string(63, 'a') + "." + std::string(63, 'b'), true},
      {std::string(64, 'a') + ".b", false},
  };
  for (const Case& c : cases) EXPECT_EQ(!ValidateBucketName(c.name), c.ok) << base::Quote(c.name);
  EXPECT_EQ(ValidateBucketName("").message(), "storage: bucket name is empty");
}

TEST(NamesTest, ObjectNames) {
  struct Case {
    std::string name;
    bool ok;
  };
  // `a..b/c` passes because dots count only when they are a whole segment; 1025 bytes is one over
  // the limit.
  const Case cases[] = {
      {"exports/job1/gocryptfs_encrypted_export_key", true},
      {"gocryptfs_encrypted_export_key", true},
      {"a..b/c", true},
      {"", false},
      {"../gocryptfs_encrypted_export_key", false},
      {"exports/../key", false},
      {"exports/./key", false},
      {"..", false},
      {std::string("exports/\x01key"), false},
      {"exports/\nkey", false},
      {"exports/\x7fkey", false},
      {"exports/\xff" "key", false},
      {std::string(1025, 'k'), false},
  };
  for (const Case& c : cases) EXPECT_EQ(!ValidateObjectName(c.name), c.ok) << base::Quote(c.name);
}

TEST(NamesTest, ReadChecksBeforeAnyCall) {
  // A one-letter bucket name passes here although ValidateBucketName wants three characters, so
  // CheckRead holds bucket names to a looser rule.
  EXPECT_FALSE(CheckRead("b", "o", 0, -1));
  EXPECT_EQ(CheckRead("", "o", 0, -1).message(), "storage: bucket name is empty");
  EXPECT_EQ(CheckRead("b", "", 0, -1).message(), "storage: object name is empty");
  EXPECT_EQ(CheckRead("b", "..", 0, -1).message(), "storage: object name \"..\" is not valid");
  EXPECT_EQ(CheckRead("b", "\xff", 0, -1).message(), "storage: object name \"\\xff\" is not valid UTF-8");
  EXPECT_EQ(CheckRead("b", "o", -5, 3).message(), "storage: invalid offset -5 < 0 requires negative length");
}

}  // namespace
}  // namespace cloud::storage
