/*
 * Obtains a subject token from a configured command, or from the response that command left in a
 * file. subjectToken tries the file first and runs the command only when the file gives no answer.
 * Both texts go through parseSubjectTokenFromSource, whose nonCacheableError detail decides what
 * happens next: for the file it means running the command, for the command it is returned as the
 * failure. Environment variables, time and process execution are reached through Env(), so that a
 * test can replace them together.
 */
#include "cloud/auth/credentials/externalaccount/executable.h"

#include <utility>

#include <re2/re2.h>

#include "base/env.h"
#include "base/format.h"
#include "base/strings.h"
#include "cloud/auth/credentials/externalaccount/subject_sources.h"
#include "cloud/auth/internal/internal.h"
#include "cloud/deployment/deployment.h"
#include "cloud/platform/file/file.h"
#include "cloud/platform/process/process.h"
#include "cloud/platform/strictjson/strictjson.h"

namespace cloud::auth::credentials::externalaccount {
namespace {

namespace strictjson = platform::strictjson;

constexpr std::string_view kTypeJWT = "urn:ietf:params:oauth:token-type:jwt";
constexpr std::string_view kTypeIDToken = "urn:ietf:params:oauth:token-type:id_token";
constexpr std::string_view kTypeSAML2 = "urn:ietf:params:oauth:token-type:saml2";

// The defaults stand for absent fields: a "version" or "expiration_time" of 0 reads the same as
// none. Success is optional because false is a meaningful value that must differ from an absent
// field.
struct executableResponse {
  std::int64_t Version = 0;
  std::optional<bool> Success;
  std::string TokenType;
  std::int64_t ExpirationTime = 0;
  std::string IDToken;
  std::string SamlResponse;
  std::string Code;
  std::string Message;
};

base::Error missingFieldError(std::string_view source, std::string_view field) {
  return base::Errorf("credentials: %q missing %q field", source, field);
}

base::Error jsonParsingError(std::string_view source, std::string_view content) {
  // The content may be a bare token: only its size is told.
  return base::Errorf("credentials: unable to parse %q: %v", source,
                      base::Sprintf("<%d bytes that are not JSON>", content.size()));
}

base::Error unsupportedVersionError(std::string_view source, std::int64_t version) {
  return base::Errorf("credentials: %v contains unsupported version: %v", source, version);
}

base::Error tokenTypeError(std::string_view source) {
  return base::Errorf("credentials: %v contains unsupported token type", source);
}

// Attaches the detail that getTokenFromOutputFile looks for; an error built without it makes a bad
// output file final instead of leading to a run of the command.
base::Error nonCacheable(std::string message) {
  return base::Error::WithDetail(std::move(message), std::make_shared<nonCacheableError>());
}

// The e-mail of an access-token impersonation URL of the IAM credentials service, in any
// universe; "" for any other URL.
std::string ImpersonatedEmail(const std::string& url) {
  if (url.empty()) return "";
  std::string host = deployment::Get().iam_credentials_host_template;
  const std::size_t at = host.find(deployment::kUniverseDomainPlaceholder);
  // The host is quoted so that its dots match only dots. When the template has no placeholder,
  // `at` is npos and substr takes the whole host.
  std::string pattern = "https://" + RE2::QuoteMeta(host.substr(0, at));
  if (at != std::string::npos) {
    // One or more characters other than a slash stand in for the universe domain, so the match
    // cannot run on into the path.
    pattern += "[^/]+" + RE2::QuoteMeta(host.substr(at + deployment::kUniverseDomainPlaceholder.size()));
  }
  pattern += "/v1/projects/-/serviceAccounts/([^/]*@[^/]*):generateAccessToken";
  RE2 re(pattern);
  std::string email;
  if (!re.ok() || !RE2::FullMatch(url, re, &email)) return "";
  return email;
}

}  // namespace

base::Result<std::string> parseSubjectTokenFromSource(std::string_view content, std::string_view source,
                                                      std::int64_t now_seconds, bool has_output_file) {
  auto doc = strictjson::Document::Parse(content);
  // Valid JSON that is not an object, such as a quoted string or an array, is reported like text
  // that is not JSON.
  if (!doc || doc->root().kind() != strictjson::Kind::kObject) return base::Fail(jsonParsingError(source, content));
  executableResponse r;
  strictjson::Reader reader(doc->root());
  reader.Int("version", r.Version)
      .Bool("success", r.Success)
      .String("token_type", r.TokenType)
      .Int("expiration_time", r.ExpirationTime)
      .String("id_token", r.IDToken)
      .String("saml_response", r.SamlResponse)
      .String("code", r.Code)
      .String("message", r.Message);
  if (reader.Err()) return base::Fail(jsonParsingError(source, content));

  if (r.Version == 0) return base::Fail(missingFieldError(source, "version"));
  if (!r.Success) return base::Fail(missingFieldError(source, "success"));
  // Comes before the version check, so a failure reported under version 2 still gives its code and
  // message instead of an unsupported version error.
  if (!*r.Success) {
    if (!r.Code.empty() && !r.Message.empty()) {
      return base::Fail(
          nonCacheable(base::Sprintf("credentials: response contains unsuccessful response: (%v) %v", r.Code, r.Message)));
    }
    return base::Fail(
        nonCacheable("credentials: response must include `error` and `message` fields when unsuccessful"));
  }
  if (r.Version != 1) return base::Fail(unsupportedVersionError(source, r.Version));
  // A response kept in a file may be read again later, and without an expiry there would be no way
  // to tell that it is stale.
  if (r.ExpirationTime == 0 && has_output_file) return base::Fail(missingFieldError(source, "expiration_time"));
  if (r.TokenType.empty()) return base::Fail(missingFieldError(source, "token_type"));
  // The comparison is strict: at 1700000000 a token expiring at 1700000000 still passes and one
  // expiring at 1699999999 does not. An absent expiry skips the check.
  if (r.ExpirationTime != 0 && r.ExpirationTime < now_seconds) {
    return base::Fail(nonCacheable("credentials: the token returned by the executable is expired"));
  }
  // Both types carry their token in "id_token"; only SAML has a field of its own.
  if (r.TokenType == kTypeJWT || r.TokenType == kTypeIDToken) {
    if (r.IDToken.empty()) return base::Fail(missingFieldError(source, "id_token"));
    return r.IDToken;
  }
  if (r.TokenType == kTypeSAML2) {
    if (r.SamlResponse.empty()) return base::Fail(missingFieldError(source, "saml_response"));
    return r.SamlResponse;
  }
  return base::Fail(tokenTypeError(source));
}

std::vector<std::string> runtimeEnvironment::existingEnv() const { return platform::process::Environ(); }

// The view need not end in a null byte, which the C string lookup requires, hence the copy.
std::string runtimeEnvironment::getenv(std::string_view name) const { return base::Getenv(std::string(name).c_str()); }

base::TimePoint runtimeEnvironment::now() const { return base::RealClock()->Now(); }

base::Result<std::string> runtimeEnvironment::run(const base::ContextPtr& ctx, const std::string& command,
                                                  const std::vector<std::string>& env) const {
  platform::process::Command cmd;
  // Splits at runs of white space with no quoting: " /bin/tool --name 'a b'" gives /bin/tool,
  // --name, 'a and b'. At the last word `end` is npos, so substr takes the remainder and the loop
  // ends.
  for (std::string_view rest = command;;) {
    const std::size_t start = rest.find_first_not_of(" \t\n\v\f\r");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const std::size_t end = rest.find_first_of(" \t\n\v\f\r");
    cmd.argv.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end);
  }
  if (cmd.argv.empty()) return base::Fail(base::Error("credentials: executable command has no program"));
  cmd.env = env;
  cmd.max_output = internal::kMaxBodySize;

  auto out = platform::process::Run(ctx, cmd);
  if (!out) {
    // When the deadline has passed the error is returned without the "command failed" wrapping, so
    // that it reads as a timeout.
    if (base::Is(ctx->Err(), base::kErrDeadlineExceeded)) return base::Fail(out.error());
    return base::Fail(base::Errorf("credentials: executable command failed: %w", out.error()));
  }
  // A command stopped at the deadline also ends abnormally, so the context is consulted first and
  // the timeout is reported rather than the exit code it caused.
  if (out->exit_code != 0 || out->exit_error) {
    if (base::Is(ctx->Err(), base::kErrDeadlineExceeded)) return base::Fail(ctx->Err());
    return base::Fail(
        base::Errorf("credentials: executable command failed with exit code %v: %w", out->exit_code, out->exit_error));
  }
  // Output cut off at the limit is refused even after a successful exit, since a partial response
  // cannot be relied on.
  if (out->stdout_truncated || out->stderr_truncated) {
    return base::Fail(base::Error("credentials: executable command failed: its output exceeds 1 MiB"));
  }
  // Standard error counts only when standard output is blank, so diagnostics printed beside a
  // response do not disturb it. The views point into `out`, hence the copy on return.
  std::string_view text = base::TrimSpace(out->stdout_data);
  if (text.empty()) text = base::TrimSpace(out->stderr_data);
  return std::string(text);
}

const environment& executableSubjectProvider::Env() const {
  // Created once on first use and deliberately not deleted, so the reference stays usable while
  // other static objects are being destroyed.
  static const runtimeEnvironment* const runtime = new runtimeEnvironment();
  return env ? *env : *runtime;
}

std::vector<std::string> executableSubjectProvider::executableEnvironment() const {
  std::vector<std::string> out = Env().existingEnv();
  out.push_back(base::Sprintf("HALVANE_EXTERNAL_ACCOUNT_AUDIENCE=%v", reqOpts.Audience));
  out.push_back(base::Sprintf("HALVANE_EXTERNAL_ACCOUNT_TOKEN_TYPE=%v", reqOpts.SubjectTokenType));
  out.push_back("HALVANE_EXTERNAL_ACCOUNT_INTERACTIVE=0");
  // The variable is left out, not set empty, when the URL names no service account.
  if (std::string email = ImpersonatedEmail(ServiceAccountImpersonationURL); !email.empty()) {
    out.push_back(base::Sprintf("HALVANE_EXTERNAL_ACCOUNT_IMPERSONATED_EMAIL=%v", email));
  }
  if (!OutputFile.empty()) out.push_back(base::Sprintf("HALVANE_EXTERNAL_ACCOUNT_OUTPUT_FILE=%v", OutputFile));
  return out;
}

// An empty optional sends the caller on to the command, whereas an error held inside it is final.
// A file with malformed JSON or a wrong version therefore fails the refresh without running the
// command.
std::optional<base::Result<std::string>> executableSubjectProvider::getTokenFromOutputFile() const {
  if (OutputFile.empty()) return std::nullopt;
  // A file that cannot be opened or read, or is empty, gives way to the command.
  auto content = platform::file::ReadFile(OutputFile, platform::file::kMaxDocumentSize);
  if (!content || content->empty()) return std::nullopt;
  // Cut down to whole seconds, the unit of "expiration_time".
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(Env().now().time_since_epoch()).count();
  auto token = parseSubjectTokenFromSource(*content, "output file", now, /*has_output_file=*/true);
  if (!token && base::As<nonCacheableError>(token.error()) != nullptr) return std::nullopt;
  return token;
}

base::Result<std::string> executableSubjectProvider::getTokenFromExecutableCommand(const base::ContextPtr& ctx) const {
  // Only the exact text "1" allows a run; "true" does not. The output file has been tried before
  // this point, so a usable response there needs no permission.
  if (Env().getenv(kAllowExecutablesEnv) != "1") {
    return base::Fail(base::Error(
        "credentials: executables need to be explicitly allowed (set HALVANE_EXTERNAL_ACCOUNT_ALLOW_EXECUTABLES to '1') "
        "to run"));
  }
  // The timeout is derived from the caller's context, so whichever ends first stops the command.
  // cancel() follows the run directly, before any return, to release the timer on both outcomes.
  auto [run_ctx, cancel] = base::WithTimeout(ctx, Timeout);
  auto output = Env().run(run_ctx, Command, executableEnvironment());
  cancel();
  if (!output) return base::Fail(output.error());
  // The clock is read after the run, so a token that expired while the command was working is
  // rejected.
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(Env().now().time_since_epoch()).count();
  // With an output file configured, the printed response needs "expiration_time" too, although it
  // is not read from the file.
  return parseSubjectTokenFromSource(*output, "response", now, !OutputFile.empty());
}

base::Result<std::string> executableSubjectProvider::subjectToken(const base::ContextPtr& ctx) const {
  if (auto from_file = getTokenFromOutputFile()) return std::move(*from_file);
  return getTokenFromExecutableCommand(ctx);
}

}  // namespace cloud::auth::credentials::externalaccount
