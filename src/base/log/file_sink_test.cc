/*
 * Runs the file sink against real files in a fresh temporary directory, with a fake clock that
 * drives rotation and the flush task's tick. The fixture switches the registry to started and
 * afterwards puts back the process-wide settings that the tests change. Tests emit entries, flush,
 * and read the files back. The flush task test also steps a second thread, using the flush
 * observer to hold it and the clock's count of waiters to know when it is idle.
 */
#include "base/log/file_sink.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "base/log/log_file.h"
#include "base/log/settings.h"
#include "base/registry/registry.h"

namespace base {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using log::Severity;

// A file that cannot be opened reads as an empty string, so the comparison that follows fails.
std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Started mode and a fresh directory for the test's files.
class FileSinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    halvane::registry::SetInitializedForTest(true);
    // The process id and the test's name keep runs that go on side by side out of each other's
    // files.
    dir_ = fs::temp_directory_path() / ("log_files_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same process id may have left.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    halvane::registry::SetInitializedForTest(false);
    // The settings outlive the test, so a small limit left here would make later tests rotate. 200
    // << 20 is 209,715,200 bytes.
    log::TheSettings().max_log_bytes.store(200ull << 20);
    log::TheSettings().logtostderr.Store(false);
    fs::remove_all(dir_);
  }
  std::vector<fs::path> Files() {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir_)) {
      // The sink also keeps a link per severity, such as the program's name plus ".INFO"; counting
      // those would double the number of files.
      if (!e.is_symlink()) out.push_back(e.path());
    }
    // Directory iteration has no set order.
    std::sort(out.begin(), out.end());
    return out;
  }
  log::Meta MetaAt(Severity s) {
    log::Meta m;
    m.severity = s;
    return m;
  }

  fs::path dir_;
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
};

TEST_F(FileSinkTest, EntriesLandInTheirSeverityAndBelow) {
  log::FileSink sink(clock_, dir_.string());
  EXPECT_TRUE(sink.Enabled(MetaAt(Severity::kInfo)));
  // Nine characters and the line break make 10. Emit reports the line's length once, however many
  // files receive it.
  EXPECT_EQ(sink.Emit(MetaAt(Severity::kInfo), "info line\n").bytes, 10u);
  // Files of higher severities are not made until an entry needs them.
  EXPECT_EQ(Files().size(), 1u);
  sink.Emit(MetaAt(Severity::kError), "error line\n");
  ASSERT_TRUE(sink.Flush().ok());
  const log::FileNames& n = log::TheFileNames();
  std::map<std::string, std::string> by_tag;
  for (const fs::path& p : Files()) {
    const std::string name = p.filename().string();
    // Dots in the program, host and user names are escaped, so they match only dots.
    const std::regex form(std::regex_replace(n.program + "." + n.host + "." + n.user, std::regex("[.]"), "\\.") +
                          "\\.log\\.(INFO|WARNING|ERROR)\\.[0-9]{8}-[0-9]{6}\\." + std::to_string(n.pid));
    std::smatch m;
    ASSERT_TRUE(std::regex_match(name, m, form)) << name;
    by_tag[m[1]] = Read(p);
    // Mode 0644: the owner may write, the others may only read.
    EXPECT_EQ(fs::status(p).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    // The link holds the bare file name, not a full path.
    EXPECT_EQ(fs::read_symlink(dir_ / (n.program + "." + m[1].str())), p.filename());
  }
  ASSERT_EQ(by_tag.size(), 3u);
  // "msg" ends the header's last line, so this also proves that nothing stands between the header
  // and the first entry.
  EXPECT_TRUE(by_tag["INFO"].ends_with("msg\ninfo line\nerror line\n")) << by_tag["INFO"];
  EXPECT_TRUE(by_tag["WARNING"].ends_with("msg\nerror line\n")) << by_tag["WARNING"];
  EXPECT_TRUE(by_tag["ERROR"].ends_with("msg\nerror line\n")) << by_tag["ERROR"];
  const std::regex header(
      "Log file created at: [0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\n"
      "Running on machine: " + n.host + "\nBinary: Built on [A-Z][a-z]{2} [ 0-9]{2} [0-9]{4} [0-9:]{8} [-+][0-9]{4} "
      "\\([0-9]+\\)\nBinary: Built at redacted@redacted:\\.\nBinary: Built with gcc [^\n]* for linux/amd64\n"
      "Previous log: <none>\nLog line format: \\[IWEF\\]mmdd hh:mm:ss\\.uuuuuu threadid file:line\\] msg\n"
      "info line\nerror line\n");
  // regex_match must cover the whole text, so an extra or missing header line fails too.
  EXPECT_TRUE(std::regex_match(by_tag["INFO"], header)) << by_tag["INFO"];
}

TEST_F(FileSinkTest, RotatesAtTheLimitButNotTwiceInOneSecond) {
  // Six lines of 101 bytes make 606, over this limit even without the header, so only the
  // one-second rule can keep them in one file.
  log::TheSettings().max_log_bytes.store(600);
  log::FileSink sink(clock_, dir_.string());
  const std::string line(100, 'x');
  sink.Emit(MetaAt(Severity::kInfo), line + "\n");
  // The header alone is near the limit: within the same second lines go on into this file.
  for (int i = 0; i < 5; ++i) sink.Emit(MetaAt(Severity::kInfo), line + "\n");
  ASSERT_TRUE(sink.Flush().ok());
  ASSERT_EQ(Files().size(), 1u);
  const fs::path first = Files()[0];
  clock_->Advance(1s);
  // Five bytes are enough to rotate now: the file is already over the limit and the clock has
  // moved on a second.
  sink.Emit(MetaAt(Severity::kInfo), "next\n");
  ASSERT_TRUE(sink.Flush().ok());
  ASSERT_EQ(Files().size(), 2u);
  // Takes whichever file is not the first, without relying on the order of names.
  const fs::path second = Files()[0] == first ? Files()[1] : Files()[0];
  // The two files point at each other: the old one ends with the new path, and the new header
  // names the old one.
  EXPECT_TRUE(Read(first).ends_with("\nNext log: " + second.string() + "\nCONTINUED IN NEXT FILE\n")) << Read(first);
  EXPECT_NE(Read(second).find("\nPrevious log: " + first.string() + "\n"), std::string::npos) << Read(second);
  EXPECT_TRUE(Read(second).ends_with("msg\nnext\n"));
  EXPECT_EQ(fs::read_symlink(dir_ / (log::TheFileNames().program + ".INFO")), second.filename());
}

TEST_F(FileSinkTest, NothingBeforeStartUpOrWithLogToStderr) {
  log::FileSink sink(clock_, dir_.string());
  halvane::registry::SetInitializedForTest(false);
  EXPECT_FALSE(sink.Enabled(MetaAt(Severity::kError)));
  // Create refuses by itself before start-up, whether or not the caller asked Enabled first.
  auto refused = log::Create("INFO", clock_->Now(), dir_.string());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "log: Create called before halvane.Init");
  halvane::registry::SetInitializedForTest(true);
  log::TheSettings().logtostderr.Store(true);
  EXPECT_FALSE(sink.Enabled(MetaAt(Severity::kError)));
  EXPECT_TRUE(Files().empty());
}

TEST_F(FileSinkTest, CreateTriesTheNextDirectory) {
  const TimePoint t = clock_->Now();
  const std::string taken = (dir_ / "a").string(), free = (dir_ / "b").string();
  fs::create_directories(taken);
  fs::create_directories(free);
  // Occupies the exact name that "TAG" gets at `t`. An existing file is not reopened, so the first
  // directory fails and the second is used.
  std::ofstream(fs::path(taken) / log::LogName(log::TheFileNames(), "TAG", t)) << "already here";
  const std::string dirs[] = {taken, free};
  auto f = log::CreateIn("TAG", t, dirs);
  ASSERT_TRUE(f.has_value()) << f.error().message();
  EXPECT_EQ(fs::path((*f)->path()).parent_path(), fs::path(free));
  const std::string only[] = {taken};
  auto failed = log::CreateIn("TAG", t, only);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().message().starts_with("log: cannot create log: open ")) << failed.error().message();
  EXPECT_EQ(log::CreateIn("TAG", t, {}).error().message(), "log: no log dirs");
}

// True once `condition` holds, false after 10 s of real time (a thread that never gets there).
bool Eventually(const std::function<bool()>& condition) {
  // Real time, because the fake clock stands still until a test moves it.
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST_F(FileSinkTest, FlushTaskRunsOnRequestAndOnTheTick) {
  log::FileSink sink(clock_, dir_.string());
  std::mutex mu;
  std::vector<Severity> flushes;  // the severities the task flushed from, in order
  bool hold_first = true;
  std::condition_variable released;
  sink.SetFlushObserverForTest([&](Severity from) {
    std::unique_lock<std::mutex> l(mu);
    flushes.push_back(from);
    // Blocks only the first flush: with one severity recorded the wait holds until hold_first is
    // cleared, and with two or more it passes at once. Waiting releases `mu`, so seen() can still
    // read the list.
    released.wait(l, [&] { return !hold_first || flushes.size() > 1; });
  });
  auto seen = [&] {
    std::lock_guard<std::mutex> l(mu);
    return flushes;
  };
  // One waiter on the fake clock means the task is back in its timed wait, so the test can read
  // files or move the clock without racing it.
  auto idle = [&] { return Eventually([&] { return clock_->Waiters() == 1; }); };
  auto file = [&](const char* tag) {
    for (const fs::path& p : Files()) {
      // The surrounding dots tie the match to the severity part of the name. Without such a file
      // the result is empty.
      if (p.filename().string().find(std::string(".log.") + tag + ".") != std::string::npos) return Read(p);
    }
    return std::string();
  };
  sink.StartFlushTask();
  // Once the task waits, its first tick is fixed at 30 s after the clock's starting point.
  ASSERT_TRUE(idle());

  // INFO lines stay in the buffer; a WARNING asks for a flush of the WARNING files and above.
  sink.Emit(MetaAt(Severity::kInfo), "buffered\n");
  sink.Emit(MetaAt(Severity::kWarning), "warned\n");
  ASSERT_TRUE(Eventually([&] { return seen().size() == 1; }));
  // While that flush runs, one request waits and a second one is dropped.
  sink.Emit(MetaAt(Severity::kError), "erred\n");
  sink.Emit(MetaAt(Severity::kError), "erred again\n");
  {
    std::lock_guard<std::mutex> l(mu);
    hold_first = false;
  }
  released.notify_all();
  ASSERT_TRUE(Eventually([&] { return seen().size() == 2; }));
  ASSERT_TRUE(idle());
  EXPECT_EQ(seen(), (std::vector<Severity>{Severity::kWarning, Severity::kError}));
  EXPECT_TRUE(file("WARNING").ends_with("msg\nwarned\n")) << file("WARNING");
  // The dropped request loses no text: both lines were in the buffer before the second flush ran.
  EXPECT_TRUE(file("ERROR").ends_with("msg\nerred\nerred again\n")) << file("ERROR");
  // Both flushes started above INFO, so this line is still only in memory.
  EXPECT_EQ(file("INFO").find("buffered"), std::string::npos);

  // The tick is monotonic: a wall-clock jump brings no flush; 30 s later every file is flushed.
  clock_->Set(clock_->Now() + 1h);
  // Gives the task work after the jump. Had the jump caused a tick, an INFO flush would stand in
  // the list as well.
  sink.Emit(MetaAt(Severity::kWarning), "after the jump\n");
  ASSERT_TRUE(Eventually([&] { return seen().size() == 3; }));
  ASSERT_TRUE(idle());
  EXPECT_EQ(seen().back(), Severity::kWarning);
  EXPECT_EQ(seen().size(), 3u);
  // Requested flushes did not move the deadline, so these 30 s reach the tick set at the start.
  clock_->Advance(30s);
  ASSERT_TRUE(Eventually([&] { return seen().size() == 4; }));
  ASSERT_TRUE(idle());
  EXPECT_EQ(seen().back(), Severity::kInfo);
  // The INFO file received each entry, in the order of the Emit calls.
  EXPECT_TRUE(file("INFO").ends_with("msg\nbuffered\nwarned\nerred\nerred again\nafter the jump\n")) << file("INFO");
}

TEST(FileNamesTest, Sanitize) {
  // Dots separate the parts of a log file's name, so one inside a part must be replaced.
  EXPECT_EQ(log::SanitizeName("jo.doe smith"), "jo_doe_smith");
  EXPECT_EQ(log::SanitizeName("abcXYZ019"), "abcXYZ019");
}

}  // namespace
}  // namespace base
