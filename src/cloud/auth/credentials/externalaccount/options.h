// The configuration of external-account credentials and the contracts between their token flow
// and the sources of subject tokens: what the caller fills (Options), what a program that
// supplies its own subject tokens or AWS credentials implements (SubjectTokenProvider,
// AwsSecurityCredentialsProvider), and what every built-in source offers (subjectTokenProvider).
//
// Options is taken by reference and completed in place by the token flow, so one record must not
// be shared by concurrent constructions. The providers a caller supplies are called from any
// thread, also twice at the same time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "cloud/auth/internal/credsfile/credsfile.h"

namespace cloud::platform::http {
class Client;
}
namespace cloud::transport::hurm::internallog {
class Logger;
}

namespace cloud::auth::credentials::externalaccount {

// What a caller-supplied provider is told about the exchange it serves.
struct RequestOptions {
  std::string Audience{};
  std::string SubjectTokenType{};
};

// A source of subject tokens implemented by the calling program.
class SubjectTokenProvider {
 public:
  virtual ~SubjectTokenProvider() = default;
  virtual base::Result<std::string> SubjectToken(const base::ContextPtr& ctx, const RequestOptions& opts) const = 0;
};

// The AWS credentials of one call. Decoded from JSON with ParseAwsSecurityCredentials.
struct AwsSecurityCredentials {
  std::string AccessKeyID{};      // "AccessKeyID"
  std::string SecretAccessKey{};  // "SecretAccessKey"
  std::string SessionToken{};     // "Token"
};

// Decodes a JSON object into AwsSecurityCredentials. A member name that does not match exactly
// is matched ignoring case (so the AWS metadata service's "AccessKeyId" fills AccessKeyID); an
// exact match wins over such a match.
base::Result<AwsSecurityCredentials> ParseAwsSecurityCredentials(std::string_view json);

// The AWS region and credentials, supplied by the calling program.
class AwsSecurityCredentialsProvider {
 public:
  virtual ~AwsSecurityCredentialsProvider() = default;
  virtual base::Result<std::string> AwsRegion(const base::ContextPtr& ctx, const RequestOptions& opts) const = 0;
  virtual base::Result<externalaccount::AwsSecurityCredentials> AwsSecurityCredentials(const base::ContextPtr& ctx,
                                                                      const RequestOptions& opts) const = 0;
};

struct Options {
  // The audience of the token exchange (the workload or workforce pool provider). Required.
  std::string Audience{};
  // The token-type URN of the subject token. Required.
  std::string SubjectTokenType{};
  // The security token service's token endpoint; empty: resolved from the universe domain.
  std::string TokenURL{};
  // Carried for the caller.
  std::string TokenInfoURL{};
  // Non-empty: the exchanged token impersonates the service account this URL names.
  std::string ServiceAccountImpersonationURL{};
  // The lifetime asked for the impersonated token; 0: the impersonation's default.
  std::int64_t ServiceAccountImpersonationLifetimeSeconds = 0;
  std::string ClientSecret{};
  std::string ClientID{};
  // Where the subject token comes from, as the credentials document says.
  std::optional<internal::credsfile::CredentialSource> CredentialSource{};
  // Carried for the caller.
  std::string QuotaProjectID{};
  std::vector<std::string> Scopes{};
  std::string WorkforcePoolUserProject{};
  // Empty: the default universe domain.
  std::string UniverseDomain{};
  std::shared_ptr<const externalaccount::SubjectTokenProvider> SubjectTokenProvider{};
  std::shared_ptr<const externalaccount::AwsSecurityCredentialsProvider> AwsSecurityCredentialsProvider{};
  // Sends the exchange, the impersonation call and the requests of the URL and AWS sources.
  std::shared_ptr<const platform::http::Client> Client{};
  // Client is the library's default client because the caller gave none.
  bool IsDefaultClient = false;
  // Null: the logger the environment selects, on standard error.
  std::shared_ptr<const transport::hurm::internallog::Logger> Logger{};
};

// A built-in source of subject tokens. Keeps no state between calls.
class subjectTokenProvider {
 public:
  virtual ~subjectTokenProvider() = default;
  // The source's name in the metrics header: "file", "url", "programmatic", "aws",
  // "executable" or "x509".
  virtual std::string_view providerType() const = 0;
  virtual base::Result<std::string> subjectToken(const base::ContextPtr& ctx) const = 0;
};

}  // namespace cloud::auth::credentials::externalaccount
