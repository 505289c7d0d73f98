/*
 * Checks owner lookup from real files on disk, the choice of directory and the exact text of
 * nested errors. Each identity file is written into a temporary directory, which reaches the code
 * either as a custom path or through the two directory options. Most files are encoded by protoc;
 * the ones protoc cannot produce are written as raw bytes.
 */
#include "security/hvkt/hvkt.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "base/testutil/child.h"
#include "base/testutil/scoped_flag.h"
#include "base/testutil/temp_dir.h"
#include "base/testutil/writerless_fifo.h"
#include "cloud/platform/file/file.h"

namespace security::hvkt {
namespace {

// A machine-identity file in `dir`, encoded by protoc from its text form.
void WriteIdentity(const base::testutil::TempDir& dir, const std::string& text) {
  // protoc --encode reads the text form from standard input and prints the wire form, so the bytes
  // come from the schema source and not from the generated classes that later parse them.
  const base::testutil::ChildRun run = base::testutil::RunChild(
      {"protoc", "--proto_path=" + std::string(HALVANE_SOURCE_DIR) + "/src",
       "--encode=security_prodid.HalvaneMachineIdentityProto", "security/proto/machine_identity.proto"},
      {}, {}, text);
  // A failed ASSERT returns from this helper only; the calling test carries on without the file.
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::ofstream(dir.Path("machine_identity.pb"), std::ios::binary) << run.out;
}

TEST(HvktTest, OwnerFromFiles) {
  // An empty error means that the lookup must succeed with the given owner; otherwise the whole
  // error message must match.
  struct Case {
    std::string name, text, owner, error;
  } cases[] = {
      {"user", "fqdn: 'm1' owner { scope: SORVIK_USER sorvik_user { user_name: 'alice' } }", "sorvikuser/alice", ""},
      {"user without record", "owner { scope: SORVIK_USER }", "sorvikuser/", ""},
      {"other scope", "owner { scope: GROUP sorvik_user { user_name: 'alice' } }", "", "invalid HVKT owner: 3"},
      {"scope absent", "owner { sorvik_user { user_name: 'alice' } }", "", "invalid HVKT owner: 0"},
      {"no owner", "fqdn: 'm1'", "", "missing owner in machine identity proto"},
  };
  for (const Case& c : cases) {
    // A new directory for each case keeps one case from reading the file of the one before.
    base::testutil::TempDir dir("hvkt_test");
    WriteIdentity(dir, c.text);
    auto owner = Owner(PathSpec{CustomPath, dir.path().string()});
    if (c.error.empty()) {
      ASSERT_TRUE(owner.has_value()) << c.name << ": " << owner.error().message();
      EXPECT_EQ(*owner, c.owner) << c.name;
    } else {
      ASSERT_FALSE(owner.has_value()) << c.name;
      EXPECT_EQ(owner.error().message(), c.error) << c.name;
    }
  }
  EXPECT_EQ(Owner(nullptr).error().message(), "missing owner in machine identity proto");

  // Scope 42 is new to the schema (protoc refuses to encode it): owner { scope: 42 } on the wire.
  base::testutil::TempDir dir("hvkt_test");
  std::ofstream(dir.Path("machine_identity.pb"), std::ios::binary) << std::string("\x12\x02\x08\x2a", 4);
  // The number in the file is expected, not the 0 that the absent scope gives above.
  EXPECT_EQ(Owner(PathSpec{CustomPath, dir.path().string()}).error().message(), "invalid HVKT owner: 42");
}

TEST(HvktTest, PathsAndTheirErrors) {
  // The options have to be declared before ScopedFlag can set them by name.
  Init();
  base::testutil::TempDir live("hvkt_live");
  base::testutil::TempDir staging("hvkt_staging");
  WriteIdentity(live, "owner { scope: SORVIK_USER sorvik_user { user_name: 'live' } }");
  WriteIdentity(staging, "owner { scope: SORVIK_USER sorvik_user { user_name: 'staging' } }");
  // No "sub" directory is ever created, so this path works only because FilePath cleans it as text
  // before the file is opened: "<live>/./sub/..//" joined with the name becomes
  // "<live>/machine_identity.pb".
  base::testutil::ScopedFlag live_flag("live_halvane_machine_identity_dir", live.path().string() + "/./sub/..//");
  base::testutil::ScopedFlag staging_flag("staging_halvane_machine_identity_dir", staging.path().string());
  // customPath is filled in to show that it has no effect unless pathType is CustomPath.
  EXPECT_EQ(Owner(PathSpec{LivePath, "ignored"}).value(), "sorvikuser/live");
  EXPECT_EQ(Owner(PathSpec{StagingPath, ""}).value(), "sorvikuser/staging");
  const PathSpec live_spec{LivePath, ""};
  EXPECT_EQ(live_spec.FilePath("machine_identity.pb").value(), live.Path("machine_identity.pb"));

  // With 7 as the type, dirPath fails and the message collects three prefixes, outermost first:
  // from Owner, from Proto and from FilePath.
  auto bad = Owner(PathSpec{7, ""});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(),
            "failed to get proto for HVKT path: failed to convert PathSpec to proto file path: failed to convert "
            "PathSpec to directory path: bad PathSpec: set customPath or set pathType to one of {LivePath, "
            "StagingPath}");

  base::testutil::TempDir empty("hvkt_empty");
  auto missing = Owner(PathSpec{CustomPath, empty.path().string()});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "failed to get proto for HVKT path: open " + empty.Path("machine_identity.pb") +
                                           ": No such file or directory");
  // The system error must remain reachable by type through the prefix that Owner adds.
  EXPECT_NE(base::As<base::SystemError>(missing.error()), nullptr);

  // An empty custom path reads the file of the working directory.
  const PathSpec here_spec{CustomPath, ""};
  EXPECT_EQ(here_spec.FilePath("machine_identity.pb").value(), "machine_identity.pb");
  // The working directory belongs to the whole process, so it is restored before the result is
  // checked and before the temporary directory goes away.
  const std::string cwd = std::filesystem::current_path().string();
  std::filesystem::current_path(staging.path());
  auto here = Owner(here_spec);
  std::filesystem::current_path(cwd);
  EXPECT_EQ(here.value_or(here.error().message()), "sorvikuser/staging");

  // The data ends in the middle of a varint, so the read succeeds and it is the parse that fails.
  std::ofstream(empty.Path("machine_identity.pb"), std::ios::binary) << "\xff\xff";
  EXPECT_FALSE(Proto(PathSpec{CustomPath, empty.path().string()}).has_value());
}

// A machine-identity file that is a FIFO without a writer is refused at once, as unreadable.
TEST(HvktTest, AnIdentityFileThatIsAFifoIsRefusedAtOnce) {
  base::testutil::TempDir dir("hvkt_fifo");
  // Opening a FIFO for reading normally blocks until a writer appears, so a lookup that did not
  // check the file type would hang here.
  base::testutil::WriterlessFifo fifo(dir.Path("machine_identity.pb"));
  auto owner = fifo.Guarded([&] { return Owner(PathSpec{CustomPath, dir.path().string()}); });
  ASSERT_FALSE(owner.has_value());
  EXPECT_EQ(owner.error().message(), "failed to get proto for HVKT path: read " + fifo.path() + ": not a regular file");
  EXPECT_TRUE(base::Is(owner.error(), cloud::platform::file::kErrNotRegularFile));
}

}  // namespace
}  // namespace security::hvkt
