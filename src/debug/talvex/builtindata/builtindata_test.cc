/*
 * Checks the embedded metadata through the lookup functions, then feeds BuildTables unreadable
 * blobs, some of them made from the embedded one. The fatal path is tested by calling
 * FailUnreadable in a child process, because Builtin reads only the embedded blob and caches its
 * tables.
 */
#include "debug/talvex/builtindata/builtindata.h"

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log/sink.h"
#include "base/log/stderr_sink.h"
#include "base/testutil/child.h"
#include "debug/talvex/builtindata/embedded.h"

namespace debug::talvex::builtindata {
namespace {

bool TalvexAllows(const TagMetadata& m, AllowVia via) {
  return std::find(m.allow_propagation_via().begin(), m.allow_propagation_via().end(), via) !=
         m.allow_propagation_via().end();
}

TEST(TalvexBuiltinDataTest, ListedKeysAndPropagation) {
  const std::vector<std::pair<KeyId, std::string>> rows = {
      {0, "unknown_key_id"}, {1, "ostreluser"}, {2, "ostreljob"}, {3, "ostrelcell"},
      {4, "ostreltask"}, {5, "originator"}, {6, "caller"}, {7, "method"}, {8, "cid"},
      {9, "cidc"}, {10, "nic"}, {11, "rpc"}, {12, "IncomingMethod"}, {13, "OpStatus"},
      {14, "PeerUser"}, {15, "PeerJob"}};
  // Both directions are checked because BuildTables fills the two maps separately.
  for (const auto& [id, key] : rows) {
    EXPECT_EQ(KeyOf(id), key) << id;
    EXPECT_EQ(IdOf(key), id) << key;
  }
  EXPECT_EQ(IdOf("no_such_key"), std::nullopt);
  const auto& m = Builtin().metadata_by_id;
  for (KeyId id : {5, 11}) {
    EXPECT_TRUE(TalvexAllows(m.at(id), RPC) && TalvexAllows(m.at(id), QUEUE)) << id;
  }
  for (KeyId id : {8, 9}) {
    EXPECT_TRUE(TalvexAllows(m.at(id), RPC) && !TalvexAllows(m.at(id), QUEUE)) << id;
  }
}

// `data` as the gzip tool compresses it, as the build does for embedded blobs.
std::string TalvexGzipOf(const std::string& data) {
  // -n keeps the name and time out of the gzip header, so equal data gives equal bytes.
  const auto run = base::testutil::RunChild({"gzip", "-9n", "-c"}, {}, {}, data);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return run.out;
}

// An entry that stands in for a real one says so in both its key and its description.
TEST(TalvexBuiltinDataTest, PlaceholdersAreMarked) {
  for (const auto& [id, m] : Builtin().metadata_by_id) {
    // Comparing the two conditions requires both or neither: a marked key with an ordinary
    // description fails, and so does the reverse.
    EXPECT_EQ(m.key().starts_with("placeholder_"), m.description() == "PLACEHOLDER") << id << " " << m.key();
  }
  EXPECT_EQ(KeyOf(16), "placeholder_pii_0016");
}

TEST(TalvexBuiltinDataTest, EmbeddedMetadataIsAGzipStream) {
  const std::string_view blob = EmbeddedMetadata();
  // A gzip stream has at least a 10-byte header and an 8-byte trailer.
  ASSERT_GE(blob.size(), 18u);
  EXPECT_EQ(blob.substr(0, 2), "\x1f\x8b");
}

TEST(TalvexBuiltinDataTest, UnreadableMetadataEndsTheProcess) {
  const std::string good(EmbeddedMetadata());
  std::string corrupt = good;
  // The trailer is the last 8 bytes, CRC-32 first, so the compressed data stays intact and only
  // the checksum no longer matches.
  corrupt[good.size() - 8] ^= 0x5a;  // in the CRC-32 of the trailer
  // The first three cases and the last fail in Gunzip; the last inflates to 1,048,577 bytes, one
  // over the limit. The fourth inflates well, but each of its three bytes says that another
  // follows, so the parse runs out of data.
  const struct {
    const char* name;
    std::string blob;
    const char* error;
  } cases[] = {
      {"corrupt gzip stream", corrupt, "gzip: invalid compressed data"},
      {"cut short", good.substr(0, good.size() - 8), "gzip: the stream is cut short"},
      {"not gzip", "\xff\xff\xff", "gzip: invalid compressed data"},
      {"not a collection", TalvexGzipOf("\xff\xff\xff"), "does not parse"},
      {"too large", TalvexGzipOf(std::string(kMaxInflatedSize + 1, '\0')), "inflates to more than"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(BuildTables(c.blob, &error), std::nullopt) << c.name;
    EXPECT_THAT(error, ::testing::HasSubstr(c.error)) << c.name;
  }
  std::string error;
  ASSERT_EQ(BuildTables(corrupt, &error), std::nullopt);
  // The exit test matches standard error, so the child sends its log there before it fails.
  EXPECT_EXIT(
      {
        base::log::ReplaceSinksForTest({std::make_shared<base::log::StderrSink>()}, {});
        FailUnreadable(error);
      },
      ::testing::ExitedWithCode(1),
              "Cannot read Talvex tag metadata: gzip: invalid compressed data");
}

}  // namespace
}  // namespace debug::talvex::builtindata
