// The start-up loading of rules from the options, called directly on a store of the test's own.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/testutil/log_capture.h"
#include "base/testutil/scoped_flag.h"
#include "base/testutil/temp_dir.h"
#include "rpc/observability/faults/didorizive2/didorizive2.h"
#include "rpc/observability/faults/didorizive2/load.h"
#include "rpc/rpcstatus/rpcstatus.h"

namespace rpc::observability::faults::didorizive2 {
namespace {

// Gives each test its own store, temporary directory and log capture, so rules loaded by one test
// are not seen by another. The option cells are process-wide, which is why tests change them
// through ScopedFlag.
class DidorizeLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Init() ends the process when the "RPC" status space is not registered, so the status spaces
    // are set up before it. SetUp runs for every test, and Init() does its work only the first
    // time.
    rpcstatus::Init();
    Init();
  }

  // Lists client-side rules first and server-side rules after them, each side in the store's
  // order. A server-side rule therefore comes last here however late it was loaded.
  std::vector<std::string> LoadedDescriptions() const {
    std::vector<std::string> out;
    for (int side : {kClientSide, kServerSide}) {
      for (const auto& r : store_.deriveRulesList(side)) out.push_back(r->Description);
    }
    return out;
  }

  // Looks for the text as a substring of a captured line, so an expectation may give only the
  // start of a message and leave out wording that comes from elsewhere.
  bool Logged(const std::string& text) const {
    const auto lines = log_.lines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }

  base::testutil::TempDir dir_{"didorizive2_load"};
  Store store_{[] { return true; }};
  base::testutil::LogCapture log_;
};

// The loads run as text, file, batch, batch file, and each one pushes the earlier rules back. On
// the client side that gives bf1, batch, file, text; bf2 is the one server-side rule, so it
// follows them in the list.
TEST_F(DidorizeLoadTest, LoadsEveryOptionInOrder) {
  const std::string file = dir_.Write("rule.textproto", "description: \"file\"");
  const std::string batch_file =
      dir_.Write("batch.textproto", "rules { description: \"bf1\" } rules { type: SERVER_SIDE description: \"bf2\" }");
  base::testutil::ScopedFlag rules("initial_didorizive2_rules", "description: \"text\"");
  base::testutil::ScopedFlag path("initial_didorizive2_rulefile_path", file);
  base::testutil::ScopedFlag batch("initial_didorizive2_batch_rules", "rules { description: \"batch\" }");
  base::testutil::ScopedFlag batch_path("initial_didorizive2_batch_rulefile_path", batch_file);
  loadInitialRules(store_);
  // Each load goes to the front of its side.
  EXPECT_EQ(LoadedDescriptions(), (std::vector<std::string>{"bf1", "batch", "file", "text", "bf2"}));
  EXPECT_FALSE(Logged("Failed"));
}

TEST_F(DidorizeLoadTest, DeprecatedPathServesWhenTheNewOneIsEmptyAndIsIgnoredBesideIt) {
  const std::string old_file = dir_.Write("old.textproto", "description: \"old\"");
  const std::string new_file = dir_.Write("new.textproto", "description: \"new\"");
  {
    base::testutil::ScopedFlag old_path("initial_didorizive2_rules_path", old_file);
    // This first load has only the deprecated option set and must use it. The second load below
    // runs with both set.
    loadInitialRules(store_);
    EXPECT_EQ(LoadedDescriptions(), (std::vector<std::string>{"old"}));
    base::testutil::ScopedFlag new_path("initial_didorizive2_rulefile_path", new_file);
    loadInitialRules(store_);
  }
  // The single "old" is left over from the first load, as the store is not cleared in between. Had
  // the second load read the deprecated file as well, "old" would appear twice.
  EXPECT_EQ(LoadedDescriptions(), (std::vector<std::string>{"new", "old"}));
  EXPECT_TRUE(Logged("both --initial_didorizive2_rules_path and --initial_didorizive2_rulefile_path are set, "
                     "ignoring deprecated flag (--initial_didorizive2_rules_path)"));
}

TEST_F(DidorizeLoadTest, UnreadableRuleFileEndsTheLoading) {
  const std::string missing = dir_.Path("missing.textproto");
  base::testutil::ScopedFlag rules("initial_didorizive2_rules", "description: \"text\"");
  base::testutil::ScopedFlag path("initial_didorizive2_rulefile_path", missing);
  base::testutil::ScopedFlag batch("initial_didorizive2_batch_rules", "rules { description: \"batch\" }");
  loadInitialRules(store_);
  // The rule text is loaded before the file is tried, so it stays in the store; only the steps
  // after the file are dropped.
  EXPECT_EQ(LoadedDescriptions(), (std::vector<std::string>{"text"})) << "the batch options are skipped";
  EXPECT_TRUE(Logged("Failed to read the path : " + missing + " , error : open " + missing));

  // An unreadable batch file is only logged.
  base::testutil::ScopedFlag no_path("initial_didorizive2_rulefile_path", "");
  base::testutil::ScopedFlag batch_path("initial_didorizive2_batch_rulefile_path", missing);
  loadInitialRules(store_);
  // The second load repeats the rule text, skips the rule file because both path options are
  // empty, and then reaches the batch text. "batch" goes ahead of two copies of "text", one from
  // each load, and the unreadable batch file adds nothing.
  EXPECT_EQ(LoadedDescriptions(), (std::vector<std::string>{"batch", "text", "text"}));
}

TEST_F(DidorizeLoadTest, RuleTextForms) {
  // A batch of no rules is read as one rule: here one with nothing set.
  readAndInsertRule(store_, "# no rules\n");
  EXPECT_EQ(store_.deriveRulesList(kClientSide).size(), 1u);
  // A rule text that is a batch of rules inserts them all.
  readAndInsertRule(store_, "rules { description: \"a\" } rules { description: \"b\" }");
  // The unnamed rule from the first text is still there, pushed behind the new batch, which keeps
  // its own order of a before b.
  EXPECT_EQ(LoadedDescriptions(), (std::vector<std::string>{"a", "b", ""}));

  // This text fails both as a batch and as a rule, and the logged reason is the one from the rule
  // attempt. The position 1:11 is the colon after the ten letters of the misspelt name.
  readAndInsertRule(store_, "descriptio: \"typo\"");
  EXPECT_TRUE(Logged("Failed to parse the rule : descriptio: \"typo\" , error : Invalid proto: 1:11: Message type \"didorizive2.Rule\" has no field named \"descriptio\"."));
  // The number parses as a rule type but is neither the client nor the server side, so the failure
  // comes from conversion and not from the parser.
  readAndInsertRule(store_, "type: 3");
  EXPECT_TRUE(Logged("Failed to convert rule proto to rule"));
  readAndInsertBatchRules(store_, "rules { bogus: 1 }");
  EXPECT_TRUE(Logged("Failed to parse the batch rules : rules { bogus: 1 } , error : "));
  // One rule that does not convert keeps the whole batch out.
  readAndInsertBatchRules(store_, "rules { description: \"c\" } rules { type: 9 }");
  EXPECT_TRUE(Logged("Failed to convert rule proto to rule: ToStruct: unrecognized rule type: 9"));
  // Here both rules convert and the refusal comes from the store's validation, yet "d" must stay
  // out as well.
  readAndInsertBatchRules(store_, "rules { description: \"d\" } rules { max_matches: -4 }");
  EXPECT_TRUE(Logged("Failed to insert rules: generic::invalid_argument: rule.MaxMatches: must not be negative, got -4"));
  // The three are "a", "b" and the unnamed rule, so none of the failing texts above left anything
  // behind.
  EXPECT_EQ(LoadedDescriptions().size(), 3u);
}

}  // namespace
}  // namespace rpc::observability::faults::didorizive2
