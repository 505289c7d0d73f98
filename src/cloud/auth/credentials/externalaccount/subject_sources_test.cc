/*
 * Checks the file, URL and programmatic token sources and the decoding of AWS credentials. One
 * table of contents and formats drives both the file and the URL source, with a separate expected
 * outcome for each, and ExpectToken judges the result. The file tests work on real files in a
 * temporary directory, while the URL tests talk to a loopback server that is given its responses
 * first and asked for the received requests afterwards. The remaining tests cover size and status
 * limits, failures before and during sending, and what the debug log may contain.
 */
#include "cloud/auth/credentials/externalaccount/subject_sources.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "base/context.h"
#include "base/testutil/temp_dir.h"
#include "cloud/auth/internal/internal.h"
#include "cloud/platform/file/file.h"
#include "cloud/platform/http/client.h"
#include "cloud/platform/http/transport.h"
#include "cloud/testing/kit.h"
#include "cloud/transport/hurm/internallog/internallog.h"

namespace cloud::auth::credentials::externalaccount {
namespace {

namespace credsfile = internal::credsfile;
namespace http = platform::http;
namespace internallog = transport::hurm::internallog;
using ::cloud::testing::LoopbackServer;

using ::cloud::testing::PlainClient;

using base::testutil::TempDir;

// Shared by the JSON rows of the table, so their contents must carry the token under
// "access_token" unless the row is about a missing member.
const credsfile::Format kJSON{.Type = "json", .SubjectTokenFieldName = "access_token"};

// One content with its format, and the outcome expected from each source. The name goes into the
// failure trace.
struct FormatCase {
  std::string name;
  std::string content;
  std::optional<credsfile::Format> format;
  std::string file_token;  // what each source gives; a "credentials: " text is an error
  std::string url_token;
};

// The same contents read by both sources: only the file source trims.
const std::vector<FormatCase>& FormatCases() {
  // Built on first use and never freed, so the returned reference stays valid for every test and
  // no destructor runs at exit. In the "json" row the file source also keeps the "\n" after "t",
  // because it sits inside the text and not at the end of the content.
  static const auto* const cases = new std::vector<FormatCase>{
      {"text without format", "tok\n", std::nullopt, "tok", "tok\n"},
      {"text format", " \ttok \r\n", credsfile::Format{.Type = "text", .SubjectTokenFieldName = ""}, "tok", " \ttok \r\n"},
      {"json", R"({"access_token": "t\n", "other": 1})" "\n", kJSON, "t\n", "t\n"},
      {"json number", R"({"access_token": 1})", kJSON, "credentials: improperly formatted subject token",
       "credentials: improperly formatted subject token"},
      {"json null", R"({"access_token": null})", kJSON, "credentials: improperly formatted subject token",
       "credentials: improperly formatted subject token"},
      {"json member missing", R"({"id_token": "t"})", kJSON,
       "credentials: provided subject_token_field_name not found in credentials",
       "credentials: provided subject_token_field_name not found in credentials"},
      {"json not an object", R"(["t"])", kJSON, "credentials: failed to unmarshal subject token file: ",
       "credentials: failed to unmarshal subject token file: "},
      {"json broken", "{", kJSON, "credentials: failed to unmarshal subject token file: ",
       "credentials: failed to unmarshal subject token file: "},
      {"empty type", "tok", credsfile::Format{}, "credentials: invalid credential_source file format type: ",
       "credentials: invalid credential_source file format type: "},
      {"other type", "tok", credsfile::Format{.Type = "xml", .SubjectTokenFieldName = ""}, "credentials: invalid credential_source file format type: xml",
       "credentials: invalid credential_source file format type: xml"},
  };
  return *cases;
}

// The expected text itself selects the branch: with the prefix "credentials: " an error is wanted,
// otherwise a token. A row can therefore not expect a token that begins with that prefix.
void ExpectToken(const base::Result<std::string>& got, const std::string& want) {
  if (want.rfind("credentials: ", 0) != 0) {
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, want);
    return;
  }
  ASSERT_FALSE(got.has_value()) << *got;
  // Messages that end in ": " are followed by a cause; the others are whole.
  if (want.ends_with(": ") && want != "credentials: invalid credential_source file format type: ") {
    EXPECT_EQ(got.error().message().rfind(want, 0), 0u) << got.error().message();
  } else {
    EXPECT_EQ(got.error().message(), want);
  }
}

TEST(FileSubjectProvider, Formats) {
  TempDir dir("subject_sources");
  for (const FormatCase& c : FormatCases()) {
    SCOPED_TRACE(c.name);
    // Every row writes its content under the same file name and builds a new provider for it.
    fileSubjectProvider p(dir.Write("token", c.content), c.format);
    EXPECT_EQ(p.providerType(), "file");
    ExpectToken(p.subjectToken(base::Background()), c.file_token);
  }
}

// Covers the two messages for a failed read: a missing file fails at open, while a directory gets
// past that step and fails at the read.
TEST(FileSubjectProvider, MissingAndUnreadableFiles) {
  TempDir dir("subject_sources");
  // Built from the path of a file that was just written, so the parent directory exists and only
  // the last name is missing.
  const std::string missing = dir.Write("x", "") + ".missing";
  auto got = fileSubjectProvider(missing, std::nullopt).subjectToken(base::Background());
  ASSERT_FALSE(got.has_value());
  const std::string want = "credentials: failed to open credential file \"" + missing + "\": open " + missing + ": ";
  // Only the start is compared, since the rest is the system's own wording.
  EXPECT_EQ(got.error().message().rfind(want, 0), 0u) << got.error().message();

  const std::string folder = dir.Write("y", "") + ".d";
  std::filesystem::create_directory(folder);
  auto dir_read = fileSubjectProvider(folder, std::nullopt).subjectToken(base::Background());
  ASSERT_FALSE(dir_read.has_value());
  EXPECT_EQ(dir_read.error().message().rfind("credentials: failed to read credential file: ", 0), 0u)
      << dir_read.error().message();
}

TEST(FileSubjectProvider, RefusesAFileOverOneMebibyte) {
  TempDir dir("subject_sources");
  // Exactly at the limit, which must still be accepted whole; the second half of the test adds a
  // single byte.
  const std::string whole(platform::file::kMaxDocumentSize, 'a');
  auto got = fileSubjectProvider(dir.Write("whole", whole), std::nullopt).subjectToken(base::Background());
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->size(), whole.size());

  // A token cut short would be a wrong token: the file is refused instead.
  const std::string big = dir.Write("big", whole + "b");
  auto refused = fileSubjectProvider(big, std::nullopt).subjectToken(base::Background());
  ASSERT_FALSE(refused.has_value());
  // The limit is spelled out as a number, so a change of kMaxDocumentSize also has to change this
  // text.
  EXPECT_EQ(refused.error().message(), "credentials: failed to read credential file: read " + big +
                                           ": file too large (the limit is 1048576 bytes)");
}

TEST(URLSubjectProvider, FormatsAndRequest) {
  for (const FormatCase& c : FormatCases()) {
    SCOPED_TRACE(c.name);
    LoopbackServer server;
    server.Script({{.body = c.content}});
    // Header names are given in lower case and looked up below in canonical form,
    // "metadata-flavor" as "Metadata-Flavor". The null logger exercises the constructor's
    // replacement.
    urlSubjectProvider p(server.URL("/token?x=1"), {{"metadata-flavor", "Vendor"}, {"x-b", "2"}}, c.format,
                         PlainClient(), nullptr);
    EXPECT_EQ(p.providerType(), "url");
    ExpectToken(p.subjectToken(base::Background()), c.url_token);
    const auto requests = server.Requests();
    // Has to stop the test on a mismatch, because the lines below index the first request. It also
    // shows that rows with a bad format cause no second request.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/token?x=1");
    EXPECT_EQ(requests[0].header.Values("Metadata-Flavor"), std::vector<std::string>{"Vendor"});
    EXPECT_EQ(requests[0].header.Values("X-B"), std::vector<std::string>{"2"});
    EXPECT_TRUE(requests[0].body.empty());
  }
}

TEST(URLSubjectProvider, StatusesOutside2xxFail) {
  // 300 is the first status above the accepted range, and 299, tried after the loop, is the last
  // one inside it.
  for (int status : {300, 404, 500}) {
    SCOPED_TRACE(status);
    LoopbackServer server;
    server.Script({{.status = status, .body = "denied"}});
    auto got = urlSubjectProvider(server.URL("/t"), {}, std::nullopt, PlainClient(), nullptr)
                   .subjectToken(base::Background());
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), "credentials: status code " + std::to_string(status) + ": denied");
  }
  LoopbackServer ok;
  ok.Script({{.status = 299, .body = "tok"}});
  auto got = urlSubjectProvider(ok.URL("/t"), {}, std::nullopt, PlainClient(), nullptr).subjectToken(base::Background());
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, "tok");
}

TEST(URLSubjectProvider, TransportAndRequestFailures) {
  // Nothing accepts the connection, so the error comes from sending the request and not from the
  // status check.
  const std::string closed = "http://127.0.0.1:" + std::to_string(cloud::testing::ClosedPort()) + "/t";
  auto refused = urlSubjectProvider(closed, {}, std::nullopt, PlainClient(), nullptr)
                     .subjectToken(base::Background());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message().rfind("credentials: invalid response when retrieving subject token: ", 0), 0u)
      << refused.error().message();
  // This text is rejected while the request is being built, before anything is sent, hence the
  // different message.
  auto bad = urlSubjectProvider("::no url", {}, std::nullopt, PlainClient(), nullptr).subjectToken(base::Background());
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message().rfind("credentials: HTTP request for URL-sourced credential failed: ", 0), 0u)
      << bad.error().message();
}

TEST(URLSubjectProvider, DebugRecordsLeaveOutHeaderValuesAndToken) {
  std::mutex mu;
  std::string logged;
  // The handler writes into locals captured by reference. They are declared before the logger and
  // so outlive it.
  auto logger = std::make_shared<internallog::Logger>(internallog::NewJSONHandler(
      [&](std::string_view line) {
        std::lock_guard lock(mu);
        logged.append(line).append("\n");
      },
      internallog::Level::kDebug));
  LoopbackServer server;
  server.Script({{.body = "secret-subject-token"}});
  auto got = urlSubjectProvider(server.URL("/t"), {{"X-Api-Secret", "secret-header"}}, std::nullopt, PlainClient(),
                                logger)
                 .subjectToken(base::Background());
  ASSERT_TRUE(got.has_value()) << got.error().message();
  // The server must have received the real value: masking applies to the logged copy alone.
  EXPECT_EQ(server.Requests()[0].header.Get("X-Api-Secret"), "secret-header");
  // The same mutex the handler takes, so nothing may log through this logger while it is held.
  std::lock_guard lock(mu);
  // These checks make the later ones meaningful: an empty log would also contain no secret. The
  // header's name must appear, its value must not.
  EXPECT_NE(logged.find("url subject token request"), std::string::npos);
  EXPECT_NE(logged.find("url subject token response"), std::string::npos);
  EXPECT_NE(logged.find("X-Api-Secret"), std::string::npos);
  EXPECT_EQ(logged.find("secret-header"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("secret-subject-token"), std::string::npos) << logged;
}

TEST(ProgrammaticProvider, PassesRequestOptionsAndAnswerThrough) {
  // Echoes both options in its answer, so a swapped or dropped one would show, and fails on
  // request through the audience "fail".
  struct Caller final : SubjectTokenProvider {
    base::Result<std::string> SubjectToken(const base::ContextPtr&, const RequestOptions& opts) const override {
      if (opts.Audience == "fail") return base::Fail(base::Error("caller: no token"));
      return opts.Audience + "|" + opts.SubjectTokenType;
    }
  };
  auto caller = std::make_shared<Caller>();
  programmaticProvider p({.Audience = "//pool", .SubjectTokenType = "urn:jwt"}, caller);
  EXPECT_EQ(p.providerType(), "programmatic");
  auto got = p.subjectToken(base::Background());
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, "//pool|urn:jwt");
  auto failed = programmaticProvider({.Audience = "fail"}, caller).subjectToken(base::Background());
  ASSERT_FALSE(failed.has_value());
  // The caller's message arrives whole, without the "credentials: " prefix that the other sources
  // add.
  EXPECT_EQ(failed.error().message(), "caller: no token");
}

TEST(AwsSecurityCredentials, MemberNamesIgnoreCaseExactFirst) {
  // "AccessKeyId" differs from the wanted name only in the case of its last letter. "Code" and
  // "Expiration" have no matching field and must not cause an error.
  auto metadata = ParseAwsSecurityCredentials(
      R"({"Code":"Success","AccessKeyId":"AKID","SecretAccessKey":"sk","Token":"st","Expiration":"x"})");
  ASSERT_TRUE(metadata.has_value()) << metadata.error().message();
  EXPECT_EQ(metadata->AccessKeyID, "AKID");
  EXPECT_EQ(metadata->SecretAccessKey, "sk");
  EXPECT_EQ(metadata->SessionToken, "st");

  // The inexact name stands first, so a reader that simply took the first match would return
  // "folded".
  auto both = ParseAwsSecurityCredentials(R"({"accesskeyid":"folded","AccessKeyID":"exact"})");
  ASSERT_TRUE(both.has_value());
  EXPECT_EQ(both->AccessKeyID, "exact");

  // A number is refused and not turned into text.
  EXPECT_FALSE(ParseAwsSecurityCredentials(R"({"AccessKeyID":1})").has_value());
}

}  // namespace
}  // namespace cloud::auth::credentials::externalaccount
