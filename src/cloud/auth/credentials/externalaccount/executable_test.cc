/*
 * Tests the subject-token source that runs a credential command, and the parser of its answers.
 * FakeEnv fixes the variables, the clock and the inherited environment but hands commands to the
 * real runner, so the scripts run as child processes. Provider builds a source around a shell
 * script that first leaves a marker file, and a test looks for that file to learn whether the
 * command ran. The table tests share one convention: an expected string that starts with
 * "credentials: " is an error message, and another string is the token. The parser is also driven
 * directly with literal JSON, which pins the order of its checks.
 */
#include "cloud/auth/credentials/externalaccount/executable.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "base/context.h"
#include "base/testutil/temp_dir.h"
#include "cloud/deployment/deployment.h"

namespace cloud::auth::credentials::externalaccount {
namespace {

// The clock of the whole file, in seconds. The tables stand on its edge: an answer expiring at
// 1700000000 is still good, one expiring at 1699999999 has expired.
constexpr std::int64_t kNow = 1700000000;

// The process's command runner with a fixed environment, clock and variables; counts the reads
// of the allow switch.
class FakeEnv final : public environment {
 public:
  explicit FakeEnv(std::map<std::string, std::string> vars) : vars_(std::move(vars)) {}
  // The environment test expects these two entries first and in this order. PATH also lets the
  // scripts find touch, sleep and setsid.
  std::vector<std::string> existingEnv() const override { return {"PATH=/usr/bin:/bin", "FIRST=1"}; }
  std::string getenv(std::string_view name) const override {
    // Counted before the lookup, so a read of an unset switch counts too. The output-file test
    // relies on this to show that the switch was not consulted.
    if (name == kAllowExecutablesEnv) ++switch_reads;
    auto it = vars_.find(std::string(name));
    // An unset variable and one set to nothing look the same to the provider.
    return it == vars_.end() ? "" : it->second;
  }
  base::TimePoint now() const override { return base::TimePoint(std::chrono::seconds(kNow)); }
  // Real processes are started here, with the environment the provider composed, so exit codes,
  // time-outs and output handling are exercised rather than imitated.
  base::Result<std::string> run(const base::ContextPtr& ctx, const std::string& command,
                                const std::vector<std::string>& env) const override {
    return runtime_.run(ctx, command, env);
  }
  // Mutable because getenv is const.
  mutable std::atomic<int> switch_reads{0};

 private:
  std::map<std::string, std::string> vars_;
  runtimeEnvironment runtime_;
};

using base::testutil::TempDir;

// The token is pasted in without JSON escaping, so it must hold no quote or backslash. An
// `expiration` of 0 counts as no expiry at all: an output file with it is refused as missing the
// field, while a command's answer with it is accepted.
std::string Response(std::int64_t expiration, const std::string& token = "tok", int version = 1, bool success = true) {
  return R"({"version": )" + std::to_string(version) + R"(, "success": )" + (success ? "true" : "false") +
         R"(, "token_type": "urn:ietf:params:oauth:token-type:jwt", "id_token": ")" + token +
         R"(", "expiration_time": )" + std::to_string(expiration) + "}";
}

// A provider running `script` with /bin/sh; the script creates `marker` when it runs.
executableSubjectProvider Provider(const TempDir& dir, const std::string& script,
                                   std::shared_ptr<const environment> env) {
  executableSubjectProvider p;
  // The marker is touched before the script's own lines, so it exists even when the script then
  // fails. The path goes into the shell unquoted and must hold no space or shell metacharacter.
  p.Command = "/bin/sh " + dir.Write("cmd.sh", "touch " + dir.Path("marker") + "\n" + script);
  p.reqOpts = {.Audience = "//iam.example/pools/p", .SubjectTokenType = "urn:ietf:params:oauth:token-type:jwt"};
  p.env = std::move(env);
  return p;
}

// Returns the concrete type so that a test can still read switch_reads after handing the object to
// a provider.
std::shared_ptr<FakeEnv> Allowed() { return std::make_shared<FakeEnv>(std::map<std::string, std::string>{{std::string(kAllowExecutablesEnv), "1"}}); }

// The switch is compared as exact text: "01", "true" and "1 " with its trailing blank are refused
// just like an empty value. The absent marker shows that the refusal comes before the command
// starts, not after it.
TEST(ExecutableSubjectProvider, RunsOnlyWhenAllowedByExactlyOne) {
  for (const char* value : {"true", "01", "", "1 ", "1"}) {
    SCOPED_TRACE(value);
    TempDir dir("executable");
    auto env = std::make_shared<FakeEnv>(std::map<std::string, std::string>{{std::string(kAllowExecutablesEnv), value}});
    auto p = Provider(dir, "echo '" + Response(0) + "'", env);
    EXPECT_EQ(p.providerType(), "executable");
    auto got = p.subjectToken(base::Background());
    // Wrapped in a string so that the characters are compared, not the two pointers.
    if (std::string(value) == "1") {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, "tok");
      EXPECT_TRUE(std::filesystem::exists(dir.Path("marker")));
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(),
                "credentials: executables need to be explicitly allowed (set HALVANE_EXTERNAL_ACCOUNT_ALLOW_EXECUTABLES "
                "to '1') to run");
      EXPECT_FALSE(std::filesystem::exists(dir.Path("marker")));
    }
  }
}

// An output file leads to one of three results: its token is used, the command runs in its place,
// or an error is returned without running the command. An expired, unsuccessful, empty or missing
// file lets the command run; a file that is malformed, of another version or without an expiry
// ends the call.
TEST(ExecutableSubjectProvider, OutputFile) {
  struct Case {
    std::string name;
    std::string content;  // "" leaves the file out
    bool runs;
    std::string want;  // token, or a "credentials: " error
  };
  const std::vector<Case> cases = {
      {"valid and unexpired", Response(kNow, "from-file"), false, "from-file"},
      {"expired", Response(kNow - 1, "from-file"), true, "from-command"},
      {"unsuccessful", R"({"version": 1, "success": false, "code": "c", "message": "m"})", true, "from-command"},
      {"version 2", Response(kNow + 60, "from-file", 2), false,
       "credentials: output file contains unsupported version: 2"},
      {"not JSON", "from-file", false, "credentials: unable to parse \"output file\": <9 bytes that are not JSON>"},
      {"without expiry", Response(0, "from-file"), false, "credentials: \"output file\" missing \"expiration_time\" field"},
      {"empty", "", true, "from-command"},
      {"missing", "-", true, "from-command"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir("executable");
    auto env = Allowed();
    auto p = Provider(dir, "echo '" + Response(kNow + 60, "from-command") + "'", env);
    p.OutputFile = dir.Path("out.json");
    // The content "-" stands for no file at all. Empty content still writes a file of zero bytes,
    // so the "empty" and "missing" cases cover different states.
    if (c.content != "-") dir.Write("out.json", c.content);
    auto got = p.subjectToken(base::Background());
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    if (c.want.rfind("credentials: ", 0) == 0) {
      ASSERT_FALSE(got.has_value()) << *got;
      EXPECT_EQ(got.error().message(), c.want);
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, c.want);
    }
    EXPECT_EQ(std::filesystem::exists(dir.Path("marker")), c.runs);
    // When the file settles the result, with a token or with an error, the allow switch is not
    // even read: the permission concerns running a command, not reading a file.
    if (!c.runs) {
      EXPECT_EQ(env->switch_reads, 0);
    }
  }
}

// Several inputs are wrong in two ways, and the message shows which check comes first. Version 2
// with success false is reported as unsuccessful, not as an unsupported version; an output file
// lacking both expiry and token type is reported for the expiry; an expired answer without an
// id_token is reported as expired.
TEST(ParseSubjectTokenFromSource, ChecksInOrder) {
  struct Case {
    std::string content;
    // True makes expiration_time mandatory; the same answer with false gets past that check and
    // fails at token_type.
    bool output_file;
    std::string want;
    // Set for the unsuccessful and expired answers, the same results after which a bad output file
    // lets the command run.
    bool non_cacheable = false;
  };
  const std::string jwt = R"("token_type": "urn:ietf:params:oauth:token-type:jwt")";
  // Unparseable input is described by its length alone, 17 bytes for "secret-bare-token", so that
  // a token does not end up in an error message. A version given as a string gets the same message
  // although the text is valid JSON, and version 0 counts as missing.
  const std::vector<Case> cases = {
      {"secret-bare-token", false, "credentials: unable to parse \"response\": <17 bytes that are not JSON>"},
      {R"({"version": "1"})", false, "credentials: unable to parse \"response\": <16 bytes that are not JSON>"},
      {R"({"success": true})", false, "credentials: \"response\" missing \"version\" field"},
      {R"({"version": 0, "success": true})", false, "credentials: \"response\" missing \"version\" field"},
      {R"({"version": 1})", false, "credentials: \"response\" missing \"success\" field"},
      {R"({"version": 2, "success": false, "code": "401", "message": "denied"})", false,
       "credentials: response contains unsuccessful response: (401) denied", true},
      {R"({"version": 1, "success": false, "code": "401"})", false,
       "credentials: response must include `error` and `message` fields when unsuccessful", true},
      {R"({"version": 2, "success": true})", false, "credentials: response contains unsupported version: 2"},
      {R"({"version": 1, "success": true})", true, "credentials: \"response\" missing \"expiration_time\" field"},
      {R"({"version": 1, "success": true})", false, "credentials: \"response\" missing \"token_type\" field"},
      {R"({"version": 1, "success": true, "expiration_time": 1699999999, )" + jwt + "}", false,
       "credentials: the token returned by the executable is expired", true},
      {R"({"version": 1, "success": true, "expiration_time": 1700000000, "id_token": "now", )" + jwt + "}", true, "now"},
      {R"({"version": 1, "success": true, )" + jwt + "}", false, "credentials: \"response\" missing \"id_token\" field"},
      {R"({"version": 1, "success": true, "token_type": "urn:ietf:params:oauth:token-type:id_token", "id_token": "i"})",
       false, "i"},
      {R"({"version": 1, "success": true, "token_type": "urn:ietf:params:oauth:token-type:saml2", "id_token": "i"})",
       false, "credentials: \"response\" missing \"saml_response\" field"},
      {R"({"version": 1, "success": true, "token_type": "urn:ietf:params:oauth:token-type:saml2", "saml_response": "s"})",
       false, "s"},
      {R"({"version": 1, "success": true, "token_type": "urn:other", "id_token": "i"})", false,
       "credentials: response contains unsupported token type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    auto got = parseSubjectTokenFromSource(c.content, "response", kNow, c.output_file);
    if (c.want.rfind("credentials: ", 0) == 0) {
      ASSERT_FALSE(got.has_value()) << *got;
      EXPECT_EQ(got.error().message(), c.want);
      EXPECT_EQ(base::As<nonCacheableError>(got.error()) != nullptr, c.non_cacheable);
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST(ExecutableSubjectProvider, CommandOutcomes) {
  struct Case {
    std::string name, script, want;
  };
  // Standard error is used when standard output is empty; otherwise it is ignored, as with "junk".
  // A non-zero exit wins over a well-formed answer already printed.
  const std::vector<Case> cases = {
      {"answer on standard error only", "echo '" + Response(0, "from-stderr") + "' >&2", "from-stderr"},
      {"trimmed standard output first", "echo '  " + Response(0, "out") + "  '; echo junk >&2", "out"},
      {"exit 1", "echo '" + Response(0) + "'; exit 1",
       "credentials: executable command failed with exit code 1: exit status 1"},
      // The answer is the command's as it exits, though a daemon of its own session keeps the
      // output open (and is killed by the case once it has its pid).
      {"a stray child holds the output", "echo '" + Response(0, "early") + "'\nsetsid sleep 60 & echo $! > stray",
       "early"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir("executable");
    // The change of directory makes the relative name "stray" land in the temporary directory,
    // where the test looks for the pid.
    auto p = Provider(dir, "cd " + dir.Path("") + "\n" + c.script, Allowed());
    p.Timeout = std::chrono::seconds(20);  // were the stray child waited for, this would fail the case
    auto got = p.subjectToken(base::Background());
    // Done before the assertions, because a failing ASSERT returns at once and would leave the
    // sleeper running. Without a readable pid the condition is false, so kill is not called with
    // 0, which would signal the test's own process group.
    if (pid_t stray = 0; std::ifstream(dir.Path("stray")) >> stray) ::kill(stray, SIGKILL);
    if (c.want.rfind("credentials: ", 0) == 0) {
      ASSERT_FALSE(got.has_value()) << *got;
      EXPECT_EQ(got.error().message(), c.want);
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, c.want);
    }
  }
}

// A line of blanks is refused as having no program. A program that cannot be started gets a
// message of its own, distinct from that of a non-zero exit, and only its prefix is compared
// because the rest comes from the system.
TEST(ExecutableSubjectProvider, CommandLinesWithoutAProgramOrThatDoNotStart) {
  auto env = Allowed();
  executableSubjectProvider p;
  p.env = env;
  p.Command = " \t ";
  auto empty = p.subjectToken(base::Background());
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().message(), "credentials: executable command has no program");
  p.Command = "/nonexistent/program --flag";
  auto missing = p.subjectToken(base::Background());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message().rfind("credentials: executable command failed: ", 0), 0u)
      << missing.error().message();
}

// A single-quoted Python string literal of `s`.
std::string PyQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    // Quotes and backslashes get a backslash, so it's becomes 'it\'s'. Newlines pass through
    // unchanged and would break the literal, so `s` must be a single line.
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// True once the process has no readable stat entry in /proc, or is a zombie that has exited but is
// not yet reaped. The state letter is sought after the last ')' because the command name may
// itself contain parentheses: in "123 (sleep) Z 1" that bracket is at index 10 and the state at
// 12.
bool Gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const std::size_t close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
}

TEST(ExecutableSubjectProvider, ACommandPastItsTimeOutIsStoppedWithItsChildren) {
  TempDir dir("executable");
  auto p = Provider(dir, "sleep 60 &\necho $! > " + dir.Path("grandchild") + "\nsleep 60\n", Allowed());
  // Below the five-second minimum of the configuration, which is checked where the provider is
  // built from options and not when this field is set directly. The script must record the
  // grandchild's pid within this time.
  p.Timeout = std::chrono::milliseconds(300);
  auto got = p.subjectToken(base::Background());
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(base::Is(got.error(), base::kErrDeadlineExceeded)) << got.error().message();
  std::ifstream in(dir.Path("grandchild"));
  pid_t grandchild = 0;
  ASSERT_TRUE(in >> grandchild);
  // The group was killed; the grandchild's exit is reaped by whoever adopted it.
  for (int i = 0; i < 200 && !Gone(grandchild); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(Gone(grandchild));
}

TEST(ExecutableSubjectProvider, EnvironmentEndsWithTheExchangeParameters) {
  // The host is filled with a domain of the test's own, showing that an impersonation URL in
  // another universe still yields the account's address.
  const std::string universe_host =
      deployment::FillUniverseDomain(deployment::Get().iam_credentials_host_template, "other-universe.example");
  struct Case {
    std::string name, impersonation_url;
    bool output_file;
    std::vector<std::string> tail;
  };
  const std::string base = "HALVANE_EXTERNAL_ACCOUNT_";
  // The address is the part between "serviceAccounts/" and ":generateAccessToken". With a foreign
  // host or an account that is no address the variable is left out, and the command runs all the
  // same.
  const std::vector<Case> cases = {
      {"plain", "", false, {}},
      {"impersonation and output file",
       "https://" + universe_host + "/v1/projects/-/serviceAccounts/sa@p.example:generateAccessToken", true,
       {base + "IMPERSONATED_EMAIL=sa@p.example", base + "OUTPUT_FILE="}},
      {"other host", "https://evil.example/v1/projects/-/serviceAccounts/sa@p.example:generateAccessToken", false, {}},
      {"not an address", "https://" + universe_host + "/v1/projects/-/serviceAccounts/12345:generateAccessToken", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir("executable");
    // Python keeps the environment in the order received (a shell would not).
    const std::string dump = dir.Write("dump.py", "import os\nwith open(" + PyQuote(dir.Path("env")) +
                                                      ", 'w') as f:\n    f.write(''.join(k + '=' + v + '\\n' for k, v in "
                                                      "os.environ.items()))\nprint(" +
                                                      PyQuote(Response(kNow + 60)) + ")\n");
    auto p = Provider(dir, "", Allowed());
    // Replaces the shell command that Provider set, so no marker is made in this test.
    p.Command = "/usr/bin/python3 " + dump;
    p.ServiceAccountImpersonationURL = c.impersonation_url;
    if (c.output_file) p.OutputFile = dir.Path("out.json");
    auto got = p.subjectToken(base::Background());
    ASSERT_TRUE(got.has_value()) << got.error().message();
    std::ifstream in(dir.Path("env"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("LC_CTYPE=", 0) != 0) lines.push_back(line);  // Python's locale coercion may add it
    }
    std::vector<std::string> want = {"PATH=/usr/bin:/bin", "FIRST=1", base + "AUDIENCE=//iam.example/pools/p",
                                     base + "TOKEN_TYPE=urn:ietf:params:oauth:token-type:jwt", base + "INTERACTIVE=0"};
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    // The temporary path is known only inside the loop, so it is appended here to the last entry.
    // A case with output_file set must therefore end its tail with "OUTPUT_FILE=".
    if (c.output_file) want.back() += p.OutputFile;
    EXPECT_EQ(lines, want);
  }
}

}  // namespace
}  // namespace cloud::auth::credentials::externalaccount
