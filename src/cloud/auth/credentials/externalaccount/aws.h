// The AWS source of subject tokens: a workload on the AWS cloud proves its AWS identity without
// sending its AWS secret. It signs a GetCallerIdentity request of AWS's security token service
// with AWS Signature Version 4 and does not send it: the serialised signed request, escaped as a
// URL query component, is the subject token.
//
// The region and the credentials come from the calling program (a supplier), else from the
// environment (AWS_REGION or AWS_DEFAULT_REGION; AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY and
// AWS_SESSION_TOKEN), else from the AWS instance metadata service, with an IMDSv2 session token
// when a session-token URL is configured. The debug records of the metadata requests leave out
// the session token and the credentials answer.
//
// Immutable; any thread. The region, the signer and the verification URL belong to one call, so
// every refresh reads the environment and the metadata service again.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "cloud/auth/credentials/externalaccount/options.h"
#include "cloud/platform/http/request.h"
#include "cloud/platform/url/url.h"
#include "cloud/platform/walltime/walltime.h"

namespace cloud::auth::credentials::externalaccount {

// One header of the serialised request.
struct awsRequestHeader {
  std::string Key{};    // "key"
  std::string Value{};  // "value"
};

// The serialised signed request.
struct awsRequest {
  std::string URL{};                        // "url"
  std::string Method{};                     // "method"
  std::vector<awsRequestHeader> Headers{};  // "headers"
};

// Signs requests for one region with one set of credentials (AWS Signature Version 4).
struct awsRequestSigner {
  std::string RegionName{};
  externalaccount::AwsSecurityCredentials AwsSecurityCredentials{};

  // Sets "Host", "X-Amz-Security-Token" (with a session token), "X-Amz-Date" (when the request
  // has no "Date") and "Authorization" on `req`, signed at `now`.
  void signRequest(platform::http::Request& req, const platform::walltime::Time& now) const;
  // The Authorization value of `req` at `now`, over every header the request holds.
  std::string generateAuthentication(const platform::http::Request& req, const platform::walltime::Time& now) const;
};

// The escaped path cleaned as a slash-separated path, "/" when empty.
std::string canonicalPath(const platform::url::URL& u);
// The query parameters, each key's values sorted, encoded with the keys in sorted order.
std::string canonicalQuery(const platform::url::URL& u);

class awsSubjectProvider final : public subjectTokenProvider {
 public:
  std::string_view providerType() const override {
    return securityCredentialsProvider ? "programmatic" : "aws";
  }
  base::Result<std::string> subjectToken(const base::ContextPtr& ctx) const override;

  std::string EnvironmentID{};
  // Answers the availability zone, whose last character is dropped to give the region.
  std::string RegionURL{};
  // The signed request's URL, with "{region}"; empty: the regional GetCallerIdentity URL.
  std::string RegionalCredVerificationURL{};
  // Answers the role name, and with "/" and the role name appended, that role's credentials.
  std::string CredVerificationURL{};
  // Empty: no session token is asked for.
  std::string IMDSv2SessionTokenURL{};
  // The audience of the exchange, sent as "x-hlvn-cloud-target-resource" when not empty.
  std::string TargetResource{};
  std::shared_ptr<const AwsSecurityCredentialsProvider> securityCredentialsProvider{};
  RequestOptions reqOpts{};
  // Sends the metadata requests; may be null with a supplier.
  std::shared_ptr<const platform::http::Client> Client{};
  // Null: the logger the environment selects, on standard error.
  std::shared_ptr<const transport::hurm::internallog::Logger> logger{};
  // The signing time, read in UTC; null: the real clock.
  std::shared_ptr<const base::Clock> clock{};

 private:
  bool shouldUseMetadataServer() const;
  base::Result<std::string> getAWSSessionToken(const base::ContextPtr& ctx) const;
  base::Result<externalaccount::AwsSecurityCredentials> getSecurityCredentials(
      const base::ContextPtr& ctx, const platform::http::Header& headers) const;
  base::Result<std::string> getMetadataRoleName(const base::ContextPtr& ctx, const platform::http::Header& headers) const;
  base::Result<externalaccount::AwsSecurityCredentials> getMetadataSecurityCredentials(
      const base::ContextPtr& ctx, const std::string& role, const platform::http::Header& headers) const;
  base::Result<std::string> getRegion(const base::ContextPtr& ctx, const platform::http::Header& headers) const;
};

}  // namespace cloud::auth::credentials::externalaccount
