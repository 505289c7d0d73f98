// Runs the test driver (testdata/driver.cc) over command lines and checks what it prints and
// how it ends: the grammar, undefok, only_check_args, the help forms, the redeclaration rules,
// a second Parse and the status file written on an option error.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace base::flag {
namespace {

namespace fs = std::filesystem;

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;
};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A fresh directory for this test; `tag` tells apart several of one test.
fs::path ScratchDir(std::string_view tag) {
  fs::path dir = fs::temp_directory_path() /
                 ("flag_cmdline_" + std::to_string(::getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
                  std::string(tag));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Runs the driver as "driver" with `args` and the extra environment `env` ("NAME=value").
RunResult RunDriver(const std::vector<std::string>& args, std::vector<std::string> env = {}) {
  fs::path dir = ScratchDir("run");
  std::string out_path = dir / "out", err_path = dir / "err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<std::string> argv_text = {"driver"};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    if (!entry.starts_with("HALVANE_STATUS_DIR=") && !entry.starts_with("FLAG_DRIVER_MODE=")) {
      env.emplace_back(entry);
    }
  }
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid;
  std::string path = std::string(HALVANE_BINARY_DIR) + "/bin/flag_driver";
  RunResult r;
  if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
    ADD_FAILURE() << "cannot start " << path;
    return r;
  }
  posix_spawn_file_actions_destroy(&actions);
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  r.out = ReadFile(out_path);
  r.err = ReadFile(err_path);
  fs::remove_all(dir);
  return r;
}

constexpr std::string_view kMainUsage =
    "Usage of driver:\n"
    "  -activation=false: Set to true when you want to perform activation for export.\n"
    "  -count=0: How many times.\n"
    "  -enumerate_bom=true: True if you want to perform BOM enumeration, false otherwise.\n"
    "  -ip=\"169.254.20.1\": The IP address of the server\n"
    "  -v=false: Enable verbose output for debugging.\n"
    "  -version=false: Print the version of this binary.\n";

constexpr std::string_view kFullUsage =
    "Usage of driver:\n"
    "  -activation=false: Set to true when you want to perform activation for export.\n"
    "  -budget=0: bytes <to> \"spend\" & more\n"
    "  -count=0: How many times.\n"
    "  -enumerate_bom=true: True if you want to perform BOM enumeration, false otherwise.\n"
    "  -hosts=: hosts to ask\n"
    "  -ip=\"169.254.20.1\": The IP address of the server\n"
    "  -log_dir=\"\": If non-empty, write log files in this directory\n"
    "  -ratio=1e+06: sampling ratio\n"
    "  -undefok=: comma-separated list of flag names that it is OK to specify on the command "
    "line even if the program does not define a flag with that name.  IMPORTANT: flags in this "
    "list that have arguments MUST use the flag=value format\n"
    "  -v=false: Enable verbose output for debugging.\n"
    "  -version=false: Print the version of this binary.\n"
    "  -wait=1m30s: how long to wait\n";

constexpr std::string_view kClosing = "error during flag parsing, exiting cleanly with status 2...\n";

std::string ParseError(std::string_view line) {
  return std::string(line) + "\n" + std::string(kMainUsage) + std::string(kClosing);
}

struct Case {
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err;
};

void RunTable(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += " [" + a + "]";
    SCOPED_TRACE("argv:" + line);
    RunResult r = RunDriver(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

constexpr const char* kNothing = "args:\nlib v=0 version=0\n";

TEST(CommandLine, Grammar) {
  const std::string ip = "ip=10.0.0.1\nargs:\nlib v=0 version=0\n";
  const std::string on = "activation=true\nargs:\nlib v=0 version=0\n";
  const std::string off = "activation=false\nargs:\nlib v=0 version=0\n";
  RunTable({
      {{"-ip", "10.0.0.1"}, 0, ip, ""},
      {{"-ip=10.0.0.1"}, 0, ip, ""},
      {{"--ip=10.0.0.1"}, 0, ip, ""},
      {{"--ip", "10.0.0.1"}, 0, ip, ""},
      {{"-ip="}, 0, "ip=\nargs:\nlib v=0 version=0\n", ""},
      {{"-ip=a=b"}, 0, "ip=a=b\nargs:\nlib v=0 version=0\n", ""},
      {{"-ip"}, 2, "", ParseError("flag needs an argument: -ip")},
      {{"-ip", "--"}, 0, "ip=--\nargs:\nlib v=0 version=0\n", ""},
      {{"-activation"}, 0, on, ""},
      {{"-activation=true"}, 0, on, ""},
      {{"--activation=1"}, 0, on, ""},
      {{"-noactivation"}, 0, off, ""},
      {{"-noactivation=true"}, 0, off, ""},
      {{"-activation", "false", "-v"}, 0, "activation=true\nargs: false -v\nlib v=0 version=0\n", ""},
      {{"-activation=yes"}, 2, "",
       ParseError("invalid boolean value \"yes\" for  -activation: strconv.ParseBool: parsing "
                  "\"yes\": invalid syntax")},
      {{"-v=2"}, 2, "",
       ParseError("invalid boolean value \"2\" for  -v: strconv.ParseBool: parsing \"2\": "
                  "invalid syntax")},
      {{"-count=abc"}, 2, "",
       ParseError("invalid value \"abc\" for flag -count: strconv.ParseInt: parsing \"abc\": "
                  "invalid syntax")},
      {{"-count", "-v"}, 2, "",
       ParseError("invalid value \"-v\" for flag -count: strconv.ParseInt: parsing \"-v\": "
                  "invalid syntax")},
      {{"-count", "0x10", "-ratio=2.5", "-wait=1h", "-hosts=a,,b", "-budget=1_000"}, 0,
       "budget=1000\ncount=16\nhosts=a,,b\nratio=2.5\nwait=1h0m0s\nargs:\nlib v=0 version=0\n",
       ""},
      {{"---x"}, 2, "", ParseError("bad flag syntax: ---x")},
      {{"-=x"}, 2, "", ParseError("bad flag syntax: -=x")},
      {{"--", "-v"}, 0, "args: -v\nlib v=0 version=0\n", ""},
      {{"-", "-v"}, 0, "args: - -v\nlib v=0 version=0\n", ""},
      {{"", "-v"}, 0, "args:  -v\nlib v=0 version=0\n", ""},
      {{"file", "-v"}, 0, "args: file -v\nlib v=0 version=0\n", ""},
  });
}

TEST(CommandLine, UndefinedAndUndefok) {
  RunTable({
      {{"-x", "5", "-v"}, 2, "", ParseError("flags provided but not defined: -x")},
      {{"-x", "-y=1", "-x"}, 2, "", ParseError("flags provided but not defined: -x -y -x")},
      {{"-undefok=x", "-x", "5"}, 0, "undefok=x\nargs: 5\nlib v=0 version=0\n", ""},
      {{"-x", "-undefok=x"}, 0, "undefok=x\n" + std::string(kNothing), ""},
      {{"-nox", "-undefok=x"}, 0, "undefok=x\n" + std::string(kNothing), ""},
      {{"-undefok=a,b", "-undefok=c", "-a", "-c"}, 2, "",
       ParseError("flags provided but not defined: -a")},
      {{"-undefok=x", "-x", "-y"}, 2, "", ParseError("flags provided but not defined: -y")},
  });
}

TEST(CommandLine, OnlyCheckArgs) {
  RunTable({
      {{"-only_check_args", "-ip=1.2.3.4"}, 0, "", ""},
      {{"-only_check_args=false"}, 0, "", ""},
      {{"-only_check_args", "-nosuch"}, 2, "", ParseError("flags provided but not defined: -nosuch")},
  });
}

TEST(CommandLine, RetiredOptionsAcceptedAndHidden) {
  const std::string retired = "retired=old_switch\n" + std::string(kNothing);
  RunTable({
      {{"-old_switch"}, 0, retired, ""},
      {{"-old_switch=anything at all"}, 0, retired, ""},
      {{"--noold_switch"}, 0, retired, ""},
      {{"-old_switch", "value", "-v"}, 0, "retired=old_switch\nargs: value -v\nlib v=0 version=0\n", ""},
      {{"-helpfull"}, 2, "", std::string(kFullUsage)},
      {{"-help=old"}, 2, "", "flag: no flags match help pattern \"old\"\n"},
  });
  RunResult xml = RunDriver({"-helpxml"});
  EXPECT_EQ(xml.out.find("old_switch"), std::string::npos);
}

TEST(CommandLine, HelpForms) {
  std::string ip_only =
      "Usage of driver:\n  -ip=\"169.254.20.1\": The IP address of the server\n";
  RunTable({
      {{"-help"}, 2, "", std::string(kMainUsage)},
      {{"-helpshort"}, 2, "", std::string(kMainUsage)},
      {{"-helpshort=ignored"}, 2, "", std::string(kMainUsage)},
      {{"-help", "ip"}, 2, "", ip_only},
      {{"--help=^ip$"}, 2, "", ip_only},
      {{"-help=zzz"}, 2, "", "flag: no flags match help pattern \"zzz\"\n"},
      {{"-help", "-v"}, 2, "", "flag: no flags match help pattern \"-v\"\n"},
      {{"-help="}, 2, "", std::string(kFullUsage)},
      {{"-help=drvlib"}, 2, "",
       "Usage of driver:\n"
       "  -budget=0: bytes <to> \"spend\" & more\n"
       "  -hosts=: hosts to ask\n"
       "  -log_dir=\"\": If non-empty, write log files in this directory\n"
       "  -ratio=1e+06: sampling ratio\n"
       "  -wait=1m30s: how long to wait\n"},
      {{"-help=spend"}, 2, "", "Usage of driver:\n  -budget=0: bytes <to> \"spend\" & more\n"},
      {{"-helpfull"}, 2, "", std::string(kFullUsage)},
      {{"-helpfull=x", "-ip"}, 2, "", std::string(kFullUsage)},
  });
  RunResult bad = RunDriver({"-help=("});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_TRUE(bad.err.starts_with("flag: error in regular expression for -help: ")) << bad.err;
  EXPECT_EQ(bad.err.find("Usage"), std::string::npos);
}

TEST(CommandLine, HelpXMLIsOneWellFormedLine) {
  RunResult r = RunDriver({"-ip=a<b>&\"c'", "-helpxml"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "");
  ASSERT_TRUE(r.out.ends_with("</AllFlags>\n"));
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1);
  EXPECT_TRUE(r.out.starts_with("<AllFlags><program>driver</program><usage></usage><flag>"
                                "<file>main</file><name>activation</name>"));
  EXPECT_NE(r.out.find("<flag><file>main</file><name>ip</name><meaning>The IP address of the "
                       "server</meaning><default>169.254.20.1</default><current>a&lt;b&gt;&amp;"
                       "&#34;c&#39;</current><type>string</type></flag>"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("<name>hosts</name><meaning>hosts to ask</meaning><default></default>"
                       "<current></current><type>comma delimited string</type>"),
            std::string::npos);
  EXPECT_NE(r.out.find("<file>halvane3/base/drvlib</file><name>wait</name>"), std::string::npos);

  fs::path dir = ScratchDir("xml");
  std::ofstream(dir / "help.xml") << r.out;
  std::string cmd = "xmllint --noout " + (dir / "help.xml").string() + " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string lint;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p) != nullptr) lint += buf;
  EXPECT_EQ(::pclose(p), 0) << lint;
  EXPECT_EQ(lint, "");
  fs::remove_all(dir);
}

TEST(CommandLine, MainProgramRedeclaresVAndVersion) {
  RunTable({
      {{"-v"}, 0, "v=true\nargs:\nlib v=0 version=0\n", ""},
      {{"-version", "-nov"}, 0, "v=false\nversion=true\nargs:\nlib v=0 version=0\n", ""},
  });
}

TEST(CommandLine, MisuseIsFatal) {
  struct Misuse {
    std::string mode;
    std::string err;
  } cases[] = {
      {"lib_redeclares_v",
       "driver flag redefined: v first defined at: \"halvane3/base/drvlib\" redefined at: "
       "\"halvane3/base/other\"\n"
       "fatal error: driver flag redefined: v first defined at: \"halvane3/base/drvlib\" "
       "redefined at: \"halvane3/base/other\"\n"},
      {"main_redeclares_ip",
       "driver flag redefined: ip first defined at: \"main\" redefined at: \"main\"\n"
       "fatal error: driver flag redefined: ip first defined at: \"main\" redefined at: "
       "\"main\"\n"},
      {"parse_twice",
       "fatal error: flag.Parse called multiple times (only halvane.Init should call "
       "flag.Parse)\n"},
  };
  for (const auto& c : cases) {
    RunResult r = RunDriver({"-v"}, {"FLAG_DRIVER_MODE=" + c.mode});
    EXPECT_EQ(r.status, 2) << c.mode;
    EXPECT_EQ(r.out, "") << c.mode;
    EXPECT_EQ(r.err, c.err) << c.mode;
  }
}

TEST(CommandLine, ErrorTextReachesStatusFile) {
  fs::path dir = ScratchDir("env") / "status";
  fs::create_directories(dir);
  fs::path victim = dir.parent_path() / "victim";
  std::ofstream(victim) << "keep";
  fs::create_symlink(victim, dir / "STATUS.new");
  RunResult r = RunDriver({"-nosuch"}, {"HALVANE_STATUS_DIR=" + dir.string()});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(ReadFile(dir / "STATUS"), "flags provided but not defined: -nosuch");
  EXPECT_EQ(ReadFile(victim), "keep");

  r = RunDriver({"-helpfull"}, {"HALVANE_STATUS_DIR=" + dir.string()});
  EXPECT_EQ(ReadFile(dir / "STATUS"), "flag: help requested");
  r = RunDriver({"-help"}, {"HALVANE_STATUS_DIR=" + dir.string()});
  EXPECT_EQ(ReadFile(dir / "STATUS"), "flag: help requested") << "-help does not report";
  fs::remove_all(dir.parent_path());
}

}  // namespace
}  // namespace base::flag
