// Runs the test driver (testdata/driver.cc) over command lines and checks what it prints and
// how it ends: the grammar, undefok, only_check_args, the help forms, the redeclaration rules
// and a second Parse.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/testutil/child.h"

namespace base::flag {
namespace {

namespace fs = std::filesystem;

// A fresh directory for this test; `tag` tells apart several of one test.
fs::path ScratchDir(std::string_view tag) {
  // The process id and the test's name keep parallel runs and other tests out of this directory.
  fs::path dir = fs::temp_directory_path() /
                 ("flag_cmdline_" + std::to_string(::getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
                  std::string(tag));
  // A directory left by an earlier process with the same id would otherwise bring its old files
  // into the test.
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Runs the driver (which names itself "driver") with `args` and the extra environment `env`
// ("NAME=value"); the variables that the driver reads are taken from `env` only.
testutil::ChildRun RunDriver(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  std::vector<std::string> argv{testutil::BuiltProgram("flag_driver")};
  argv.insert(argv.end(), args.begin(), args.end());
  return testutil::RunChild(argv, env, {"FLAG_DRIVER_MODE"});
}

// The short help: the options that the main program declares, in name order. It also follows every
// parse error, so a new option in the driver's main program changes most of the expected texts
// below.
constexpr std::string_view kMainUsage =
    "Usage of driver:\n"
    "  -activation=false: Set to true when you want to perform activation for export.\n"
    "  -count=0: How many times.\n"
    "  -enumerate_bom=true: True if you want to perform BOM enumeration, false otherwise.\n"
    "  -ip=\"169.254.20.1\": The IP address of the server\n"
    "  -v=false: Enable verbose output for debugging.\n"
    "  -version=false: Print the version of this binary.\n";

// The full help adds the options of the driver's library and the flag package's own "undefok". The
// retired "old_switch" is absent because hidden options are not listed.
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

// Comes last after a parse error but not after help, although both end with status 2.
constexpr std::string_view kClosing = "error during flag parsing, exiting cleanly with status 2...\n";

// The parser prints the message and the usage where it finds the error, and the closing line only
// when it handles that error, hence this order.
std::string ParseError(std::string_view line) {
  return std::string(line) + "\n" + std::string(kMainUsage) + std::string(kClosing);
}

// One run of the driver: its arguments, then the exact exit status, standard output and standard
// error expected.
struct Case {
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err;
};

// Each case is a process of its own, so no option set by one case reaches the next. The trace puts
// every argument in brackets, which keeps an empty argument visible.
void RunTable(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += " [" + a + "]";
    SCOPED_TRACE("argv:" + line);
    testutil::ChildRun r = RunDriver(c.args);
    EXPECT_EQ(r.exit_code, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

// What the driver prints when no option was set and no argument is left. The last line shows the
// library's own "v" and "version" cells.
constexpr const char* kNothing = "args:\nlib v=0 version=0\n";

// A text option takes the next argument unseen, so "-ip --" stores "--" and "-count -v" fails on
// the text "-v". A boolean never does: in "-activation false -v" the word "false" ends the options
// and "-v" stays an argument. The negated form ignores its own text, so "-noactivation=true" still
// gives false. Parsing stops at "--", which is dropped, and at "-", an empty argument or a plain
// word, which are kept.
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

// Unknown names are gathered during the parse and judged after it, so "-undefok" may follow the
// option it excuses, and a name given twice is reported twice. An entry "x" also excuses "nox". A
// second "-undefok" replaces the first list, which is why "-a" fails there. An unknown option
// takes no separate value: the "5" after "-x" ends the options, so the "-v" behind it is never
// looked at.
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

// A clean check ends the process inside the parse, before the driver prints anything. Only the
// name counts, so "=false" turns the check on as well, and an undefined option still fails with
// status 2.
TEST(CommandLine, OnlyCheckArgs) {
  RunTable({
      {{"-only_check_args", "-ip=1.2.3.4"}, 0, "", ""},
      {{"-only_check_args=false"}, 0, "", ""},
      {{"-only_check_args", "-nosuch"}, 2, "", ParseError("flags provided but not defined: -nosuch")},
  });
}

// A retired option behaves as a boolean that takes any text: "--noold_switch" works, and a
// separate "value" ends the options instead of being consumed.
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
  // The XML listing is checked apart from the table because only the absence of the name matters
  // here.
  testutil::ChildRun xml = RunDriver({"-helpxml"});
  EXPECT_EQ(xml.out.find("old_switch"), std::string::npos);
}

// A bare "-help" gives the short list, but "-help=" counts as a pattern, and an empty one matches
// every visible option. Without "=", the next argument is the pattern whatever it looks like, even
// "-v". Patterns are also tried on the declaring package ("drvlib") and the usage text ("spend"),
// not just on the name. "-helpfull" ends the parse at once, so the "-ip" after it is not reported
// for its missing value.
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
  // Only the start of this message is compared, so the rest may describe the broken pattern in any
  // wording. No usage may follow it.
  testutil::ChildRun bad = RunDriver({"-help=("});
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_TRUE(bad.err.starts_with("flag: error in regular expression for -help: ")) << bad.err;
  EXPECT_EQ(bad.err.find("Usage"), std::string::npos);
}

TEST(CommandLine, HelpXMLIsOneWellFormedLine) {
  // "-ip" has to come first: options are applied in order, and the listing shows the values
  // current when "-helpxml" is reached. The value holds the five characters that XML needs
  // escaped.
  testutil::ChildRun r = RunDriver({"-ip=a<b>&\"c'", "-helpxml"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "");
  ASSERT_TRUE(r.out.ends_with("</AllFlags>\n"));
  // The first newline is the last character, so the whole listing is one line.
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
  // An option of a library carries its package path as the file, where those of the main program
  // carry "main".
  EXPECT_NE(r.out.find("<file>halvane3/base/drvlib</file><name>wait</name>"), std::string::npos);

  fs::path dir = ScratchDir("xml");
  // The temporary stream closes at the end of this statement, so the file is complete before
  // xmllint reads it.
  std::ofstream(dir / "help.xml") << r.out;
  const testutil::ChildRun lint = testutil::RunChild({"xmllint", "--noout", (dir / "help.xml").string()});
  EXPECT_EQ(lint.exit_code, 0) << lint.err;
  EXPECT_EQ(lint.out + lint.err, "");
  fs::remove_all(dir);
}

// The main program's "v" and "version" replace the library's under the same names, but the
// library's cells live on and keep their 0. "-nov" still counts as setting the option, so the
// driver prints "v=false".
TEST(CommandLine, MainProgramRedeclaresVAndVersion) {
  RunTable({
      {{"-v"}, 0, "v=true\nargs:\nlib v=0 version=0\n", ""},
      {{"-version", "-nov"}, 0, "v=false\nversion=true\nargs:\nlib v=0 version=0\n", ""},
  });
}

// Taking over a name is allowed only for "v" and "version" and only from the main program; the
// first two modes each break one half of that rule. Their message appears twice, once from the
// set's own output and once behind "fatal error:". The second parse goes straight to the fatal
// exit and prints once.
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
  // The misuse must stop the driver before it reports any option, hence the empty standard output.
  for (const auto& c : cases) {
    testutil::ChildRun r = RunDriver({"-v"}, {"FLAG_DRIVER_MODE=" + c.mode});
    EXPECT_EQ(r.exit_code, 2) << c.mode;
    EXPECT_EQ(r.out, "") << c.mode;
    EXPECT_EQ(r.err, c.err) << c.mode;
  }
}

}  // namespace
}  // namespace base::flag
