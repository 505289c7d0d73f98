// Windows has no machine-identity folders: the live and staging folders' Linux defaults, which
// there name folders at the root of the current drive that any local user may fill, are not
// read; a folder of the caller's is.
#include <gtest/gtest.h>

#include "base/testutil/temp_dir.h"
#include "security/hvkt/hvkt.h"

namespace security::hvkt {
namespace {

TEST(HvktWindowsTest, TheLinuxIdentityFoldersAreNoFoldersHere) {
  Init();
  for (const int type : {static_cast<int>(LivePath), static_cast<int>(StagingPath)}) {
    SCOPED_TRACE(type);
    const PathSpec spec{.pathType = type, .customPath = ""};
    const base::Result<std::string> path = spec.FilePath(kMachineIdentityFile);
    ASSERT_FALSE(path) << *path;
    EXPECT_EQ(path.error().message().rfind("failed to convert PathSpec to directory path: this host has no machine "
                                           "identity directory /etc/halvanemachineidentity/",
                                           0),
              0u)
        << path.error().message();
    EXPECT_FALSE(Owner(spec));
  }
}

TEST(HvktWindowsTest, ACustomFolderIsRead) {
  base::testutil::TempDir dir("hvkt_windows_test");
  security_prodid::HalvaneMachineIdentityProto identity;
  identity.mutable_owner()->set_scope(security_prodid::PrincipalProto::SORVIK_USER);
  identity.mutable_owner()->mutable_sorvik_user()->set_user_name("j\u00f6rg");
  dir.Write(std::string(kMachineIdentityFile), identity.SerializeAsString());
  const PathSpec spec{.pathType = CustomPath, .customPath = dir.Path("")};
  const base::Result<std::string> owner = Owner(spec);
  ASSERT_TRUE(owner) << owner.error().message();
  EXPECT_EQ(*owner, std::string(kSorvikUserPrefix) + "j\u00f6rg");
}

}  // namespace
}  // namespace security::hvkt
