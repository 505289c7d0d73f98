/*
 * Covers the handle grammar, the environment queries and the status file. ScopedEnv sets the
 * variables a test needs and puts the old values back, so tests in one process do not affect each
 * other. The SetStatus tests work in a folder of their own, and one of them runs a driver program
 * to follow a command-line error from the option parser to the file.
 */
#include "host/ostrelletlib/ostrelletlib.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/env.h"
#include "base/testutil/child.h"

namespace host::ostrelletlib {
namespace {

namespace fs = std::filesystem;

// Sets environment variables for one test and restores them afterwards.
class ScopedEnv {
 public:
  void Set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    // Each call saves the value it replaces, even for a variable set before; nullopt records that
    // it was unset.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      base::SetEnv(name, value);
    } else {
      base::UnsetEnv(name);
    }
  }
  ~ScopedEnv() {
    // Newest first: when a variable was set several times, its original value is the last one
    // restored.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        base::SetEnv(it->first.c_str(), *it->second);
      } else {
        base::UnsetEnv(it->first.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A missing file reads as an empty string, so the checks compare against non-empty text or test
// for existence separately.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The cases pin down how dots are shared out. Further dots go to the job name, a last part of
// digits becomes the uid, and a last part with hex letters, such as "ff", is dropped as the
// suffix.
TEST(ParseTaskHandle, Grammar) {
  struct Case {
    std::string_view handle;
    std::int64_t index;
    std::string_view job, user;
    std::int64_t uid;
  } cases[] = {
      {"3.myjob.alice.1234", 3, "myjob", "alice", 1234},
      {"logs.3.myjob.alice.1234.ab12", 3, "myjob", "alice", 1234},
      {"3.my.job.alice.1234", 3, "my.job", "alice", 1234},
      {"3.myjob.alice.1234.5678", 3, "myjob.alice", "1234", 5678},
      {"0.a.b.0", 0, "a", "b", 0},
      {"12.job.with.many.dots.bob.7.ff", 12, "job.with.many.dots", "bob", 7},
  };
  for (const auto& c : cases) {
    auto got = ParseTaskHandle(c.handle);
    ASSERT_TRUE(got.has_value()) << c.handle << ": " << got.error().message();
    EXPECT_EQ(got->index, c.index) << c.handle;
    EXPECT_EQ(got->job, c.job) << c.handle;
    EXPECT_EQ(got->user, c.user) << c.handle;
    EXPECT_EQ(got->uid, c.uid) << c.handle;
  }
}

TEST(ParseTaskHandle, Errors) {
  // One part too few: index, job, user and uid are all required, and the message quotes the whole
  // pattern.
  EXPECT_EQ(ParseTaskHandle("3.myjob.1234").error().message(),
            "ostrelletlib: \"3.myjob.1234\" does not match "
            "/^(?:logs\\.)?(\\d+)\\.(.+)\\.([^.]+)\\.(\\d+)(\\.[\\da-f]+)?$/");
  EXPECT_FALSE(ParseTaskHandle("").has_value());
  EXPECT_FALSE(ParseTaskHandle("x.a.b.1").has_value());
  // Thirty nines satisfy the pattern's digit groups, so these errors come from the number parser
  // and tell which field was at fault.
  std::string big(30, '9');
  EXPECT_EQ(ParseTaskHandle(big + ".job.user.1").error().message(),
            "ostrelletlib: bad task ID \"" + big + "\": strconv.ParseInt: parsing \"" + big +
                "\": value out of range");
  EXPECT_EQ(ParseTaskHandle("1.job.user." + big).error().message(),
            "ostrelletlib: bad UID \"" + big + "\": strconv.ParseInt: parsing \"" + big +
                "\": value out of range");
}

TEST(Environment, NamesAndPaths) {
  ScopedEnv env;
  // Mixed case shows that the names come back unchanged while the paths are lower-cased.
  env.Set("OSTREL_TASK_HANDLE", "7.Web.Alice.99");
  env.Set("OSTREL_CELL", "XY");
  env.Set("LOCKSERVICE_LOCALITY", "XY");
  EXPECT_EQ(OstrelJob(), "Web");
  EXPECT_EQ(OstrelUser(), "Alice");
  EXPECT_EQ(JobOKAD(), "/okad/xy/ostrel/xy/okad/alice/web");
  EXPECT_EQ(TaskOKAD(), "/okad/xy/ostrel/xy/okad/alice/web/7");
  EXPECT_TRUE(InClusterTask());
  // A variable that is set but empty counts the same as one that is unset.
  env.Set("OSTREL_TASK_HANDLE", "");
  EXPECT_FALSE(InClusterTask());
  env.Set("OSTREL_TASK_HANDLE", nullptr);
  EXPECT_FALSE(InClusterTask());
  EXPECT_EQ(OstrelJob(), "");
  EXPECT_EQ(JobOKAD(), "");
  EXPECT_EQ(TaskOKAD(), "");
}

TEST(Environment, NumbersAndPorts) {
  ScopedEnv env;
  env.Set("OSTREL_JOB_UID", "4242");
  // It would fit 64 bits but is above 2147483647, so the 32-bit limit is what refuses it.
  env.Set("OSTREL_JOB_PRIORITY_WHEN_SCHEDULED", "3000000000");
  env.Set("OSTREL_ALLOC_PRIORITY_WHEN_SCHEDULED", nullptr);
  // For 8080 "web" outlasts the shorter "w", and for 9 "rpc" outlasts "r" and "s"; "debug:x" has
  // no usable number and gets port 0, and "noport" is left out.
  env.Set("OSTREL_TASK_HOSTPORTS", "web:8080,w:8080,debug:x,noport,rpc:9,r:9,s:9");
  EXPECT_EQ(*JobUID(), 4242);
  EXPECT_EQ(JobPriorityWhenScheduled().error().message(),
            "strconv.ParseInt: parsing \"3000000000\": value out of range");
  EXPECT_EQ(AllocPriorityWhenScheduled().error().message(), "string was empty");
  env.Set("OSTREL_ALLOC_PRIORITY_WHEN_SCHEDULED", "-200");
  EXPECT_EQ(*AllocPriorityWhenScheduled(), -200);
  std::map<std::string, std::int64_t> want = {{"web", 8080}, {"debug", 0}, {"rpc", 9}};
  EXPECT_EQ(TaskHostPorts(), want);
  // Unlike the priorities, the uid has no check of its own for an empty value, so the parser's
  // syntax error comes through.
  env.Set("OSTREL_JOB_UID", "");
  EXPECT_EQ(JobUID().error().message(), "strconv.ParseInt: parsing \"\": invalid syntax");
}

class SetStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep test runs at the same time apart, and anything left in the
    // folder by an earlier run is cleared before use.
    dir_ = fs::temp_directory_path() /
           ("ostrellet_status_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    env_.Set("HALVANE_STATUS_DIR", dir_.string().c_str());
  }
  // Runs before the members are destroyed, so the folder goes first and `env_` then restores
  // HALVANE_STATUS_DIR.
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  ScopedEnv env_;
};

TEST_F(SetStatusTest, ReplacesStatusThroughTemporaryFile) {
  SetStatus("first");
  SetStatus("second status");
  EXPECT_EQ(ReadFile(dir_ / "STATUS"), "second status");
  // The rename takes the temporary name away.
  EXPECT_FALSE(fs::exists(dir_ / "STATUS.new"));
}

// SetStatus removes the link itself, not its target, then creates a regular file under that name.
// The victim keeps its text, and STATUS ends up as a file, not a link.
TEST_F(SetStatusTest, PlantedLinkIsNotFollowed) {
  fs::path victim = dir_ / "victim";
  std::ofstream(victim) << "precious";
  fs::create_symlink(victim, dir_ / "STATUS.new");
  SetStatus("flags provided but not defined: -x");
  EXPECT_EQ(ReadFile(victim), "precious");
  EXPECT_EQ(ReadFile(dir_ / "STATUS"), "flags provided but not defined: -x");
  EXPECT_FALSE(fs::is_symlink(dir_ / "STATUS"));
}

TEST_F(SetStatusTest, LongStatusWarnsAndIsWrittenWhole) {
  std::string text(3000, 's');
  ::testing::internal::CaptureStderr();
  SetStatus(text);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("WARNING: status length (3000) exceeds Ostrel slave limit 2048; will be "
                     "truncated\n"),
            std::string::npos)
      << err;
  // The warning is only logged; all 3000 bytes reach the file.
  EXPECT_EQ(ReadFile(dir_ / "STATUS"), text);
}

TEST_F(SetStatusTest, UnwritableDirectoryIsLoggedNotFatal) {
  // Removing STATUS.new in a folder that does not exist fails with ENOENT, which SetStatus lets
  // pass, so the logged failure is the open that follows.
  env_.Set("HALVANE_STATUS_DIR", (dir_ / "missing").string().c_str());
  ::testing::internal::CaptureStderr();
  SetStatus("x");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("ostrelletlib.SetStatus: failed opening " + (dir_ / "missing").string() +
                     "/STATUS.new: open "),
            std::string::npos)
      << err;
}

// The option parser hands the text of a fatal error to the writer that Init installs, which
// replaces the status file without following a link planted in its place; the plain help form
// ends without a report.
TEST_F(SetStatusTest, ParserErrorsReachTheStatusFile) {
  // A command-line error ends the process with code 2, so the parser has to run in a child that
  // gets the status folder through its environment.
  auto run_driver = [this](const std::string& arg) {
    return base::testutil::RunChild({base::testutil::BuiltProgram("ostrelletlib_status_driver"), arg},
                                    {"HALVANE_STATUS_DIR=" + dir_.string()}, {"HALVANE_STATUS_DIR"});
  };
  fs::path victim = dir_ / "victim";
  std::ofstream(victim) << "keep";
  fs::create_symlink(victim, dir_ / "STATUS.new");
  base::testutil::ChildRun r = run_driver("-nosuch");
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(ReadFile(dir_ / "STATUS"), "flags provided but not defined: -nosuch");
  EXPECT_EQ(ReadFile(victim), "keep");

  r = run_driver("-helpfull");
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(ReadFile(dir_ / "STATUS"), "flag: help requested");
  // With the earlier report gone, a STATUS file found after the next run could only come from
  // -help.
  fs::remove(dir_ / "STATUS");
  r = run_driver("-help");
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_FALSE(fs::exists(dir_ / "STATUS")) << "-help does not report";
}

TEST(SetStatus, NothingWithoutDirectory) {
  ScopedEnv env;
  env.Set("HALVANE_STATUS_DIR", nullptr);
  ::testing::internal::CaptureStderr();
  SetStatus("ignored");
  // Without a folder the call returns before it touches a file, and a short status gives no
  // warning either.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace host::ostrelletlib
