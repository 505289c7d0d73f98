// The command source of subject tokens: a command named by the configuration prints the subject
// token as a JSON response. It runs only when HALVANE_EXTERNAL_ACCOUNT_ALLOW_EXECUTABLES is
// exactly "1" (read at every refresh), without a shell (the command line is split at white
// space), with the process's environment followed by the exchange's parameters, under a
// deadline that stops its whole process group. A response the command left in its output file
// is used instead while it is successful and unexpired.
//
// Immutable; any thread. Overlapping refreshes may run the command twice at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "cloud/auth/credentials/externalaccount/options.h"

namespace cloud::auth::credentials::externalaccount {

inline constexpr std::string_view kAllowExecutablesEnv = "HALVANE_EXTERNAL_ACCOUNT_ALLOW_EXECUTABLES";

// What the command source needs of the process; replaced in tests.
class environment {
 public:
  virtual ~environment() = default;
  // The process's environment, "NAME=value" each.
  virtual std::vector<std::string> existingEnv() const = 0;
  // One variable; "" when unset.
  virtual std::string getenv(std::string_view name) const = 0;
  // The current time in UTC.
  virtual base::TimePoint now() const = 0;
  // Runs `command` under `ctx` with exactly `env`; its output (standard output trimmed, or
  // standard error trimmed when that is empty).
  virtual base::Result<std::string> run(const base::ContextPtr& ctx, const std::string& command,
                                        const std::vector<std::string>& env) const = 0;
};

// The process itself: its environment, the real clock, the command runner.
class runtimeEnvironment final : public environment {
 public:
  std::vector<std::string> existingEnv() const override;
  std::string getenv(std::string_view name) const override;
  base::TimePoint now() const override;
  base::Result<std::string> run(const base::ContextPtr& ctx, const std::string& command,
                                const std::vector<std::string>& env) const override;
};

// The detail of a response that is valid in form but must not be reused (unsuccessful, or its
// token expired): the output file's response then gives way to a run of the command.
struct nonCacheableError : base::ErrorDetail {};

// The subject token of a response read from `source` ("response" or "output file") at
// `now_seconds` since 1970; `has_output_file` makes "expiration_time" required. The checks and
// their order: JSON, "version", "success", an unsuccessful response (nonCacheableError), the
// version (1 only), "expiration_time", "token_type", expiry (nonCacheableError), the token of the
// type. A text that is not JSON is never quoted in the error, since it may be a bare token.
base::Result<std::string> parseSubjectTokenFromSource(std::string_view content, std::string_view source,
                                                      std::int64_t now_seconds, bool has_output_file);

class executableSubjectProvider final : public subjectTokenProvider {
 public:
  std::string_view providerType() const override { return "executable"; }
  base::Result<std::string> subjectToken(const base::ContextPtr& ctx) const override;

  std::string Command{};
  base::Duration Timeout = std::chrono::seconds(30);
  // Empty: no output file.
  std::string OutputFile{};
  // Carried; not used.
  std::shared_ptr<const platform::http::Client> client{};
  // Its Audience, SubjectTokenType and ServiceAccountImpersonationURL are read.
  RequestOptions reqOpts{};
  std::string ServiceAccountImpersonationURL{};
  // Null: runtimeEnvironment.
  std::shared_ptr<const environment> env{};

  // The command's environment: the process's, then the audience, the token type, the
  // interactive flag, the impersonated e-mail (when the URL names one) and the output file
  // (when set).
  std::vector<std::string> executableEnvironment() const;

 private:
  const environment& Env() const;
  // A token, an error, or nothing (run the command).
  std::optional<base::Result<std::string>> getTokenFromOutputFile() const;
  base::Result<std::string> getTokenFromExecutableCommand(const base::ContextPtr& ctx) const;
};

}  // namespace cloud::auth::credentials::externalaccount
