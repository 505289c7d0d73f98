#include "host/machinelocality/client.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>

#include "base/registry/registry.h"
#include "base/testutil/child.h"
#include "base/testutil/log_capture.h"
#include "base/testutil/scoped_flag.h"
#include "base/testutil/temp_dir.h"
#include "base/testutil/writerless_fifo.h"
#include "cloud/platform/file/file.h"
#include "host/deployment/deployment.h"
#include "host/machinelocality/machinelocality.h"
#include "host/os/os.h"

namespace host::machinelocality {
namespace {

namespace loc = host::locality;
using base::testutil::TempDir;
using std::chrono::seconds;

// The binary form of a text-format LocalityMap, as protoc encodes it.
std::string EncodeLocalityMap(const std::string& text) {
  auto run = base::testutil::RunChild({"protoc", "--proto_path=" HALVANE_SOURCE_DIR "/src",
                                       "--encode=host.machinelocality.LocalityMap",
                                       "host/machinelocality/localitymap.proto"},
                                      {}, {}, text);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return run.out;
}

// A map of `kind` (its name as in the schema) whose entries give each prefix a text value, with
// the generation time `seconds` (none when 0).
std::string LocalityMapText(const std::string& kind, const std::map<std::string, std::string>& entries,
                            std::int64_t gen_seconds = 0) {
  std::string text = "kind: " + kind + "\n";
  if (gen_seconds != 0) text += "generation_time { seconds: " + std::to_string(gen_seconds) + " }\n";
  for (const auto& [prefix, value] : entries) {
    text += "entry { prefix: \"" + prefix + "\" value { stringval: \"" + value + "\" } }\n";
  }
  return text;
}

// The text value of a lookup, or "error: <message>".
std::string Shown(const base::Result<ValuePtr>& got) {
  if (!got) return "error: " + got.error().message();
  return (*got)->stringval();
}

// The started mode of the process for a scope, so the locality log writes through the logger.
class ScopedStarted {
 public:
  ScopedStarted() { halvane::registry::SetInitializedForTest(true); }
  ~ScopedStarted() { halvane::registry::SetInitializedForTest(false); }
};

class MachineLocalityClientTest : public ::testing::Test {
 protected:
  // A client over dir_ (or following the option, with `follow_option`) that ticks on fake_.
  std::unique_ptr<Client> Make(bool follow_option = false) {
    std::vector<Option> options = {WithClock(fake_), WithLoopObserverForTest([this](LoopStep step, std::string_view name) {
                                     std::lock_guard lock(mu_);
                                     ++steps_[step];
                                     if (step == LoopStep::kWatchEvent) event_names_.emplace_back(name);
                                     cv_.notify_all();
                                   }),
                                   WithReadFile([this](const std::string& path) {
                                     {
                                       std::lock_guard lock(mu_);
                                       ++reads_[path];
                                     }
                                     return host::os::ReadFile(path, std::size_t{1} << 30);
                                   })};
    if (!follow_option) options.push_back(WithDataDir(dir_.path().string()));
    auto c = New(std::move(options));
    EXPECT_TRUE(c);
    return std::move(*c);
  }
  void WriteMap(const std::string& file, const std::string& text) { dir_.Write(file, EncodeLocalityMap(text)); }

  int Steps(LoopStep step) {
    std::lock_guard lock(mu_);
    return steps_[step];
  }
  int Reads(const std::string& file) {
    std::lock_guard lock(mu_);
    return reads_[dir_.Path(file)];
  }
  // Waits (in real time, at most 30 s: a guard, not a measurement) until the task has done
  // `step` `n` times in all.
  void AwaitSteps(LoopStep step, int n) {
    std::unique_lock lock(mu_);
    ASSERT_TRUE(cv_.wait_for(lock, seconds(30), [&] { return steps_[step] >= n; })) << static_cast<int>(step);
  }
  // Waits for the watch event that the change just made causes.
  void AwaitEventAfter(int events_before) { AwaitSteps(LoopStep::kWatchEvent, events_before + 1); }
  // Moves the fake clock on by `d` and waits until the task has handled the ticks that fall due.
  void AdvanceAndAwait(base::Duration d, LoopStep step) {
    const int before = Steps(step);
    fake_->Advance(d);
    AwaitSteps(step, before + 1);
  }
  void FiveSecondTick() { AdvanceAndAwait(seconds(5), LoopStep::kReloadTick); }
  // The 15-minute tick falls on a 5-second one too, which the task handles after it.
  void FifteenMinuteTick() { AdvanceAndAwait(seconds(900), LoopStep::kReloadTick); }

  TempDir dir_{"machinelocality_test"};
  std::shared_ptr<base::FakeClock> fake_ = std::make_shared<base::FakeClock>();
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<LoopStep, int> steps_;
  std::vector<std::string> event_names_;
  std::map<std::string, int> reads_;
};

TEST_F(MachineLocalityClientTest, WithoutADataDirectoryALookupGivesTheReadError) {
  auto c = New({WithDataDir(dir_.Path("absent")), WithClock(fake_)});
  ASSERT_TRUE(c);
  const auto got = (*c)->Lookup("abc12", loc::CLUSTER);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "open " + dir_.Path("absent/cluster.pb") + ": No such file or directory");
}

// A data file that is a FIFO without a writer, or a link to a device that never ends, fails the
// lookup at once as an unreadable file does, without the fallbacks.
TEST_F(MachineLocalityClientTest, ADataFileThatIsNoRegularFileFailsTheLookupAtOnce) {
  base::testutil::WriterlessFifo fifo(dir_.Path("cluster.pb"));
  std::filesystem::create_symlink("/dev/zero", dir_.Path("metro.pb"));
  auto c = New({WithDataDir(dir_.path().string()), WithClock(fake_)});
  ASSERT_TRUE(c);
  for (const Kind kind : {loc::CLUSTER, loc::METRO}) {
    SCOPED_TRACE(kind);
    const auto got = fifo.Guarded([&] { return (*c)->Lookup("dcabcd-x12", kind); });
    ASSERT_FALSE(got);
    EXPECT_TRUE(base::Is(got.error(), cloud::platform::file::kErrNotRegularFile)) << got.error().message();
  }
}

TEST_F(MachineLocalityClientTest, LongestPrefixAndTheClusterAndMetroFallbacks) {
  WriteMap("cluster.pb", LocalityMapText("CLUSTER", {{"xyz", "xyz-cluster"}, {"xyz12", "xyz12-cluster"}, {"", "root"}}));
  WriteMap("metro.pb", LocalityMapText("METRO", {{"xyz", "xyz-metro"}}));
  auto c = Make();
  const struct {
    const char* key;
    Kind kind;
    std::string want;
  } cases[] = {
      {"xyz12.example", loc::CLUSTER, "xyz12-cluster"},
      {"xyz3", loc::CLUSTER, "xyz-cluster"},
      {"abc12", loc::CLUSTER, "abc"},         // no entry: the cluster of the production host name
      {"abc12", loc::METRO, "error: generic::not_found: key not found"},  // its cluster is too short
      {"dcabcd-x12", loc::METRO, "abc"},      // the valid cluster dcabcd, characters 2 to 4
      {"dcabcd-x12", loc::CLUSTER, "dcabcd"},
      {"xyz7", loc::METRO, "xyz-metro"},
      {"??", loc::CLUSTER, "error: generic::not_found: key not found"},  // the empty key is no match
  };
  for (const auto& c2 : cases) EXPECT_EQ(Shown(c->Lookup(c2.key, c2.kind)), c2.want) << c2.key << " " << c2.kind;
}

TEST_F(MachineLocalityClientTest, KindsWithoutASlotOrAName) {
  auto c = Make();
  const struct {
    int kind;
    base::Error want;
  } cases[] = {{28, ErrInvalidKind()}, {-1, ErrInvalidKind()}, {4, ErrInvalidKindForHostKind()},
               {0, ErrInvalidKindForHostKind()}};
  for (const auto& k : cases) EXPECT_EQ(c->Lookup("abc12", static_cast<Kind>(k.kind)).error(), k.want) << k.kind;
}

TEST_F(MachineLocalityClientTest, HostNamesAreRefusedKindsTheirHostMayNotBeAskedAbout) {
  WriteMap("ip_cluster.pb", LocalityMapText("IP_CLUSTER", {{"10.0.0.0/8", "ten"}}));
  auto c = Make();
  const std::string corp = "abc12.corp." + host::deployment::Get().company_label + ".com";
  EXPECT_EQ(c->LookupHostname(corp, loc::CLUSTER).error(), ErrInvalidKindForHostKind());
  EXPECT_EQ(c->LookupHostname("abc12", loc::IP_CLUSTER).error(), ErrInvalidKindForHostKind());
  EXPECT_EQ(c->LookupHostname("10.1.2.3", loc::IP_CLUSTER).error(), ErrInvalidKindForHostKind());
  EXPECT_EQ(Shown(c->LookupHostname("abc12", loc::CLUSTER)),
            "error: open " + dir_.Path("cluster.pb") + ": No such file or directory");
}

TEST_F(MachineLocalityClientTest, BrokenAndWrongKindFilesAreRefusedAndLogged) {
  WriteMap("cluster.pb", LocalityMapText("METRO", {{"abc", "x"}}));
  dir_.Write("metro.pb", "\x0a\xff\xff");
  auto c = Make();
  ScopedStarted started;
  base::testutil::LogCapture log;
  EXPECT_EQ(c->Lookup("abc12", loc::CLUSTER).error(), ErrInvalidKindForHostKind());
  EXPECT_EQ(c->Lookup("abc12", loc::METRO).error().message(), "proto: cannot parse invalid wire-format data");
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("] wrong kind, ignoring: \"" + dir_.Path("cluster.pb") + "\""), std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("] " + dir_.Path("metro.pb") + ": proto: cannot parse invalid wire-format data"),
            std::string::npos)
      << lines[1];
  // Nothing was cached: each lookup reads again.
  EXPECT_FALSE(c->Lookup("abc12", loc::CLUSTER));
  EXPECT_EQ(Reads("cluster.pb"), 2);
}

TEST_F(MachineLocalityClientTest, IPKindsAreLookedUpByAddress) {
  WriteMap("ip_cluster.pb", LocalityMapText("IP_CLUSTER", {{"10.0.0.0/8", "ten"},
                                                           {"10.1.0.0/16", "ten-one"},
                                                           {"2001:db8::/32", "documentation"},
                                                           {"10.2.0.0/99", "bad"}}));
  auto c = Make();
  ScopedStarted started;
  base::testutil::LogCapture log;
  const struct {
    const char* address;
    std::string want;
  } cases[] = {
      {"10.1.2.3", "ten-one"},
      {"10.2.0.1", "ten"},
      {"::ffff:10.1.2.3", "ten-one"},
      {"2001:db8::1", "documentation"},
      {"192.0.2.1", "error: generic::not_found: key not found"},
      {"not-an-address", "error: generic::not_found: key not found"},
  };
  for (const auto& a : cases) EXPECT_EQ(Shown(c->Lookup(a.address, loc::IP_CLUSTER)), a.want) << a.address;
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("] prefix \"10.2.0.0/99\" parse error: generic::invalid_argument: invalid address"),
            std::string::npos)
      << lines[0];
}

TEST_F(MachineLocalityClientTest, AChangedFileIsServedAfterTheNextFiveSecondTick) {
  WriteMap("cluster.pb", LocalityMapText("CLUSTER", {{"abc", "first"}}, 1000));
  auto c = Make();
  ASSERT_EQ(Shown(c->Lookup("abc12", loc::CLUSTER)), "first");

  // Rewritten in place.
  int events = Steps(LoopStep::kWatchEvent);
  WriteMap("cluster.pb", LocalityMapText("CLUSTER", {{"abc", "second"}}, 2000));
  AwaitEventAfter(events);
  EXPECT_EQ(Shown(c->Lookup("abc12", loc::CLUSTER)), "first");
  FiveSecondTick();
  EXPECT_EQ(Shown(c->Lookup("abc12", loc::CLUSTER)), "second");

  // Replaced by a rename: its watch ends, and the reload watches the new file.
  events = Steps(LoopStep::kWatchEvent);
  WriteMap("cluster.pb.new", LocalityMapText("CLUSTER", {{"abc", "third"}}, 3000));
  ASSERT_EQ(std::rename(dir_.Path("cluster.pb.new").c_str(), dir_.Path("cluster.pb").c_str()), 0);
  AwaitEventAfter(events);
  FiveSecondTick();
  EXPECT_EQ(Shown(c->Lookup("abc12", loc::CLUSTER)), "third");

  events = Steps(LoopStep::kWatchEvent);
  WriteMap("cluster.pb", LocalityMapText("CLUSTER", {{"abc", "fourth"}}, 4000));
  AwaitEventAfter(events);
  FiveSecondTick();
  EXPECT_EQ(Shown(c->Lookup("abc12", loc::CLUSTER)), "fourth");
}

// A loaded file replaced by a FIFO without a writer: the reload fails at once and the data
// already loaded stays in use (and the client's task, which its destructor joins, goes on).
TEST_F(MachineLocalityClientTest, AReloadThatFindsAFifoKeepsWhatWasLoaded) {
  WriteMap("cluster.pb", LocalityMapText("CLUSTER", {{"abc", "first"}}, 1000));
  auto c = Make();
  ASSERT_EQ(Shown(c->Lookup("abc12", loc::CLUSTER)), "first");
  std::filesystem::remove(dir_.Path("cluster.pb"));
  // Goes before the client, so that a reader stuck on it is released before the task is joined.
  base::testutil::WriterlessFifo fifo(dir_.Path("cluster.pb"));
  FifteenMinuteTick();
  EXPECT_EQ(Reads("cluster.pb"), 2);
  EXPECT_EQ(Shown(c->Lookup("abc12", loc::CLUSTER)), "first");
  FiveSecondTick();
  EXPECT_EQ(Shown(c->Lookup("abc12", loc::CLUSTER)), "first");
}

TEST_F(MachineLocalityClientTest, TheSameGenerationKeepsItsIndexAndAFileWithoutOneIsIndexedAgain) {
  WriteMap("cluster.pb", LocalityMapText("CLUSTER", {{"abc", "first"}}, 1000));
  auto c = Make();
  ASSERT_EQ(Shown(c->Lookup("abc12", loc::CLUSTER)), "first");
  const struct {
    std::int64_t gen_seconds;
    const char* written;
    const char* served;
  } steps[] = {
      {1000, "same generation", "first"},
      {2000, "new generation", "new generation"},
      {0, "no generation", "no generation"},
      {0, "still no generation", "still no generation"},
  };
  for (const auto& s : steps) {
    const int events = Steps(LoopStep::kWatchEvent);
    WriteMap("cluster.pb", LocalityMapText("CLUSTER", {{"abc", s.written}}, s.gen_seconds));
    AwaitEventAfter(events);
    FiveSecondTick();
    EXPECT_EQ(Shown(c->Lookup("abc12", loc::CLUSTER)), s.served) << s.written;
  }
}

TEST_F(MachineLocalityClientTest, IdleUnloadingDropsEverythingAfterTwoPeriodsWithoutALookup) {
  WriteMap("cluster.pb", LocalityMapText("CLUSTER", {{"abc", "first"}}, 1000));
  WriteMap("metro.pb", LocalityMapText("METRO", {{"abc", "metro"}}, 1000));
  auto c = Make();
  c->SetUnloadDataIfIdle(true);
  const auto held = c->Lookup("abc12", loc::CLUSTER);
  ASSERT_EQ(Shown(held), "first");

  // The lookup came within the first period: the data stays (and is checked again, one read).
  FifteenMinuteTick();
  // No lookup in the second period: everything goes.
  FifteenMinuteTick();
  EXPECT_EQ(Reads("cluster.pb"), 2);

  // The unload removed the watches: of a change to a file no longer watched and then one to a
  // file watched again, the task hears only the second (events come in the order they happened).
  ASSERT_EQ(Shown(c->Lookup("abc12", loc::METRO)), "metro");
  const int events = Steps(LoopStep::kWatchEvent);
  WriteMap("cluster.pb", LocalityMapText("CLUSTER", {{"abc", "second"}}, 2000));
  WriteMap("metro.pb", LocalityMapText("METRO", {{"abc", "metro"}}, 2000));
  AwaitEventAfter(events);
  {
    std::lock_guard lock(mu_);
    ASSERT_GT(event_names_.size(), static_cast<std::size_t>(events));
    EXPECT_EQ(event_names_[events], dir_.Path("metro.pb"));
  }

  // The value held all along is still there, and the next lookup reads the file again.
  EXPECT_EQ((*held)->stringval(), "first");
  EXPECT_EQ(Shown(c->Lookup("abc12", loc::CLUSTER)), "second");
  EXPECT_EQ((*held)->stringval(), "first");
  EXPECT_EQ(Reads("cluster.pb"), 3);
}

TEST_F(MachineLocalityClientTest, OneLookupPerPeriodKeepsTheData) {
  WriteMap("cluster.pb", LocalityMapText("CLUSTER", {{"abc", "first"}}, 1000));
  auto c = Make();
  c->SetUnloadDataIfIdle(true);
  ASSERT_EQ(Shown(c->Lookup("abc12", loc::CLUSTER)), "first");
  FifteenMinuteTick();
  ASSERT_EQ(Shown(c->Lookup("abc12", loc::CLUSTER)), "first");
  FifteenMinuteTick();
  ASSERT_EQ(Shown(c->Lookup("abc12", loc::CLUSTER)), "first");
  // Each tick re-read the file (same generation, index kept); no lookup had to.
  EXPECT_EQ(Reads("cluster.pb"), 3);
  const int events = Steps(LoopStep::kWatchEvent);
  WriteMap("cluster.pb", LocalityMapText("CLUSTER", {{"abc", "second"}}, 2000));
  AwaitEventAfter(events);
  FiveSecondTick();
  EXPECT_EQ(Shown(c->Lookup("abc12", loc::CLUSTER)), "second");
}

TEST_F(MachineLocalityClientTest, AChangedDataDirectoryOptionMovesTheClient) {
  Init();
  TempDir other("machinelocality_test");
  WriteMap("cluster.pb", LocalityMapText("CLUSTER", {{"abc", "old cluster"}}));
  WriteMap("metro.pb", LocalityMapText("METRO", {{"abc", "old metro"}}));
  other.Write("cluster.pb", EncodeLocalityMap(LocalityMapText("CLUSTER", {{"abc", "new cluster"}})));
  other.Write("metro.pb", EncodeLocalityMap(LocalityMapText("METRO", {{"abc", "new metro"}})));
  base::testutil::ScopedFlag first("machine_locality_data_dir", dir_.path().string());
  auto c = Make(/*follow_option=*/true);
  ASSERT_EQ(Shown(c->Lookup("abc12", loc::CLUSTER)), "old cluster");
  ASSERT_EQ(Shown(c->Lookup("abc12", loc::METRO)), "old metro");

  base::testutil::ScopedFlag second("machine_locality_data_dir", other.path().string());
  // The first lookup after the change moves the client and reads its kind afresh; the other
  // kind keeps its data until it is reloaded, from the new directory.
  EXPECT_EQ(Shown(c->Lookup("abc12", loc::METRO)), "new metro");
  EXPECT_EQ(Shown(c->Lookup("abc12", loc::CLUSTER)), "old cluster");
  FifteenMinuteTick();
  EXPECT_EQ(Shown(c->Lookup("abc12", loc::CLUSTER)), "new cluster");
}

TEST_F(MachineLocalityClientTest, ThePackageLookupUsesTheDefaultClientOnTheOption) {
  Init();
  WriteMap("cluster.pb", LocalityMapText("CLUSTER", {{"abc", "from the default client"}}));
  base::testutil::ScopedFlag dir("machine_locality_data_dir", dir_.path().string());
  EXPECT_EQ(Shown(LookupHostname("abc12", loc::CLUSTER)), "from the default client");
  EXPECT_EQ(LookupHostname("abc12", loc::IP_CLUSTER).error(), ErrInvalidKindForHostKind());
}

}  // namespace
}  // namespace host::machinelocality
