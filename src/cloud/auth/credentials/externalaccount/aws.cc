/*
 * Builds the subject token in one pass through subjectToken: it gathers the credentials and the
 * region, fills the region into the target URL, signs the request and writes it out as escaped
 * JSON. Supplier, environment and metadata service are tried in that order, separately for
 * credentials and region, so one call may mix the last two. The metadata requests share one helper
 * for sending and logging, while each caller judges the status code. Signing first brings the
 * request into canonical form, so headers have to be complete before the signature is computed.
 */
#include "cloud/auth/credentials/externalaccount/aws.h"

#include <algorithm>
#include <map>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/env.h"
#include "base/format.h"
#include "cloud/auth/internal/internal.h"
#include "cloud/deployment/deployment.h"
#include "cloud/platform/http/client.h"
#include "cloud/platform/path/path.h"
#include "cloud/platform/strictjson/strictjson.h"
#include "cloud/transport/hurm/internallog/http_values.h"
#include "cloud/transport/hurm/internallog/internallog.h"
#include "crypto/digest.h"
#include "crypto/hmac.h"
#include "cloud/transport/hurm/internallog/redact.h"

namespace cloud::auth::credentials::externalaccount {
namespace {

namespace http = platform::http;
namespace internallog = transport::hurm::internallog;
namespace url = platform::url;
namespace walltime = platform::walltime;

// This and kRequestType are part of the signed text as well as of the Authorization value, so they
// must match Signature Version 4 byte for byte.
constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";
constexpr std::string_view kRequestType = "aws4_request";
// Carries the session token on the later GET requests; the TTL header below goes on the PUT that
// asks for that token.
constexpr std::string_view kSessionTokenHeader = "X-aws-ec2-metadata-token";
constexpr std::string_view kSessionTokenTTLHeader = "X-aws-ec2-metadata-token-ttl-seconds";
constexpr std::string_view kTargetResourceHeader = "x-hlvn-cloud-target-resource";

std::string Sha256Hex(std::string_view data) {
  return base::HexEncode(crypto::Digest(crypto::Hash::kSha256, base::AsBytes(data)));
}

// Returns raw bytes, not hex, because each result serves as the key of the next step in
// generateAuthentication.
base::Bytes HmacSha256(base::ByteView key, std::string_view data) {
  return crypto::Hmac(crypto::Hash::kSha256, key, base::AsBytes(data));
}

// "20060102T150405Z" and "20060102".
std::string Timestamp(const walltime::Time& t) {
  // The text ends in "Z", so the fields must be read in UTC: 01:30 on 1 March 2023 at +02:00 gives
  // "20230228T233000Z".
  const walltime::Time u = t.UTC();
  return base::Sprintf("%04d%02d%02dT%02d%02d%02dZ", u.Year(), u.Month(), u.Day(), u.Hour(), u.Minute(), u.Second());
}
// Needs the same UTC conversion as Timestamp, or the date in the credential scope could differ
// from the one in the signed timestamp near midnight.
std::string DateStamp(const walltime::Time& t) {
  const walltime::Time u = t.UTC();
  return base::Sprintf("%04d%02d%02d", u.Year(), u.Month(), u.Day());
}

// An explicit host on the request takes precedence over the one in its URL. Signing uses this for
// both the "host" header and the service name, so the two agree.
std::string RequestHost(const http::Request& req) { return req.host.empty() ? req.url.host : req.host; }

std::string ToLower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is needed because std::tolower is undefined for negative values
  // other than EOF.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The header block ("name:v1,v2\n" per lower-case name, in sorted order) and the signed-header
// list ("a;b").
std::pair<std::string, std::string> CanonicalHeaders(const http::Request& req) {
  // The map does two jobs: names that differ only in case fall together, and iteration is in
  // sorted order, which the signature format requires.
  std::map<std::string, std::vector<std::string>> lower;
  for (const auto& [name, values] : req.header) {
    auto& into = lower[ToLower(name)];
    into.insert(into.end(), values.begin(), values.end());
  }
  std::string block, names;
  for (const auto& [name, values] : lower) {
    block += name + ":";
    // Values {"a", "b"} of "X-T" become the line "x-t:a,b".
    for (std::size_t i = 0; i < values.size(); ++i) block += (i ? "," : "") + values[i];
    block += "\n";
    names += (names.empty() ? "" : ";") + name;
  }
  return {block, names};
}

// Lower-case hex SHA-256 of a fresh copy of the body (at most 1 MiB), of "" without one.
std::string RequestDataHash(const http::Request& req) {
  // The request signed by subjectToken is created without a body, so its hash is that of the empty
  // string.
  if (!req.get_body) return Sha256Hex("");
  auto body = req.get_body();
  if (!body || !*body) return Sha256Hex("");
  auto data = http::ReadAll(**body, internal::kMaxBodySize);
  return Sha256Hex(data ? *data : "");
}

// A metadata request with `headers`, logged as `what` ("aws region"): the request without a
// payload, the response with its body unless `log_body` is false.
base::Result<internal::RequestResult> Metadata(const base::ContextPtr& ctx, const http::Client* client,
                                               const internallog::Logger& logger, std::string_view method,
                                               const std::string& target, const http::Header& headers,
                                               std::string_view what, bool log_body) {
  // A provider with a supplier may have no client. If a metadata request is reached without one,
  // this turns a null dereference into an error.
  if (client == nullptr) return base::Fail(base::Error("credentials: no HTTP client for the AWS metadata service"));
  auto req = http::NewRequest(ctx, method, target);
  if (!req) return base::Fail(req.error());
  // Add instead of Set, so a header with several values keeps all of them.
  for (const auto& [name, values] : headers) {
    for (const std::string& v : values) req->header.Add(name, v);
  }
  logger.Debug(ctx, base::Sprintf("%s request", what),
               {{"request", internallog::HTTPRequest(&*req, "", {.no_payload = true, .fields = {}})}});
  auto result = internal::DoRequest(*client, *req);
  // Only a request that could not be carried out is an error here. The status code is passed on,
  // and each caller checks it and words its own message.
  if (!result) return base::Fail(result.error());
  logger.Debug(ctx, base::Sprintf("%s response", what),
               {{"response", internallog::HTTPResponse(&result->response, log_body ? result->body : "",
                                                       {.no_payload = !log_body, .fields = {}})}});
  return result;
}

}  // namespace

std::string canonicalPath(const url::URL& u) {
  const std::string escaped = u.EscapedPath();
  // The canonical request needs a path line even when the URL has none, so a URL that goes from
  // host straight to query is signed with "/".
  if (escaped.empty()) return "/";
  return platform::path::Clean(escaped);
}

// Both orders matter, since the signature covers the resulting text: "b=2&a=3&a=1" becomes
// "a=1&a=3&b=2".
std::string canonicalQuery(const url::URL& u) {
  const url::Values query = u.Query();
  url::Values sorted;
  for (const auto& [key, values] : query.map()) {
    std::vector<std::string> v = values;
    std::sort(v.begin(), v.end());
    for (const std::string& s : v) sorted.Add(key, s);
  }
  return sorted.Encode();
}

// Expects every header that is to be signed to be on `req` already, and `now` to be the moment its
// date header states. The secret enters only through the derived key and does not appear in the
// result.
std::string awsRequestSigner::generateAuthentication(const http::Request& req, const walltime::Time& now) const {
  const auto [header_block, signed_headers] = CanonicalHeaders(req);
  const std::string date = DateStamp(now);
  const std::string host = RequestHost(req);
  // The service is the first label of the host: "sts.us-east-1.amazonaws.com" gives "sts". A host
  // without a dot is used whole, since substr accepts npos as a length.
  const std::string service = host.substr(0, host.find('.'));
  // For example "20230228/us-east-1/sts/aws4_request". The same string goes into the signed text
  // and the Credential field.
  const std::string scope = base::Sprintf("%s/%s/%s/%s", date, RegionName, service, kRequestType);
  // `header_block` already ends in a newline; the one added after it makes the empty line that the
  // format requires before the list of signed names.
  const std::string canonical_request =
      req.method + "\n" + canonicalPath(req.url) + "\n" + canonicalQuery(req.url) + "\n" + header_block + "\n" +
      signed_headers + "\n" + RequestDataHash(req);
  const std::string to_sign = std::string(kAlgorithm) + "\n" + Timestamp(now) + "\n" + scope + "\n" +
                              Sha256Hex(canonical_request);

  // Derives the signing key by chaining HMACs over date, region, service and request type, in the
  // order of the scope. Each result keys the next step, so a changed order or a date unlike the
  // scope's gives a signature that does not verify.
  base::Bytes key = HmacSha256(base::AsBytes("AWS4" + AwsSecurityCredentials.SecretAccessKey), date);
  for (std::string_view part : {std::string_view(RegionName), std::string_view(service), kRequestType}) {
    key = HmacSha256(key, part);
  }
  const std::string signature = base::HexEncode(HmacSha256(key, to_sign));
  return base::Sprintf("%s Credential=%s/%s, SignedHeaders=%s, Signature=%s", kAlgorithm,
                       AwsSecurityCredentials.AccessKeyID, scope, signed_headers, signature);
}

// Completes the headers on a copy and moves only those back, so the URL, host and body of `req`
// stay as they were. Pass a request without an Authorization header, because an existing one would
// be included in what is signed.
void awsRequestSigner::signRequest(http::Request& req, const walltime::Time& now) const {
  http::Request copy = req;
  copy.header.Set("host", RequestHost(req));
  // Set before the signature is computed, so that the session token is among the signed headers.
  if (!AwsSecurityCredentials.SessionToken.empty()) {
    copy.header.Set("x-amz-security-token", AwsSecurityCredentials.SessionToken);
  }
  if (!copy.header.Has("date")) copy.header.Set("x-amz-date", Timestamp(now));
  // The argument is evaluated before Set runs, so the signature does not cover the header that
  // carries it.
  copy.header.Set("Authorization", generateAuthentication(copy, now));
  req.header = std::move(copy.header);
}

// True as soon as the environment lacks either half, the region or the key pair. With AWS_REGION
// and only AWS_ACCESS_KEY_ID set, the credentials still come from the metadata service. Keep these
// conditions in step with getSecurityCredentials and getRegion, or their metadata requests may go
// out without the session token.
bool awsSubjectProvider::shouldUseMetadataServer() const {
  if (securityCredentialsProvider) return false;
  const bool region = !base::Getenv("AWS_REGION").empty() || !base::Getenv("AWS_DEFAULT_REGION").empty();
  const bool creds = !base::Getenv("AWS_ACCESS_KEY_ID").empty() && !base::Getenv("AWS_SECRET_ACCESS_KEY").empty();
  return !(region && creds);
}

base::Result<std::string> awsSubjectProvider::getAWSSessionToken(const base::ContextPtr& ctx) const {
  // An empty string counts as success and means "no session token"; subjectToken then leaves the
  // header off.
  if (IMDSv2SessionTokenURL.empty()) return std::string();
  http::Header headers;
  // Asks for a token valid for 300 seconds, five minutes. It is used for the metadata requests of
  // a single subjectToken call and not kept.
  headers.Set(kSessionTokenTTLHeader, "300");
  auto result = Metadata(ctx, Client.get(), *internallog::New(logger), "PUT", IMDSv2SessionTokenURL, headers,
                         "aws session token", /*log_body=*/false);
  if (!result) return base::Fail(result.error());
  if (result->response.status_code != 200) {
    return base::Fail(base::Errorf("credentials: unable to retrieve AWS session token: %s", internallog::Redact(result->body)));
  }
  return std::move(result->body);
}

// A supplier's answer is final: its error is returned as it is, without falling back to the
// environment or the metadata service.
base::Result<AwsSecurityCredentials> awsSubjectProvider::getSecurityCredentials(const base::ContextPtr& ctx,
                                                                               const http::Header& headers) const {
  if (securityCredentialsProvider) return securityCredentialsProvider->AwsSecurityCredentials(ctx, reqOpts);
  std::string key_id = base::Getenv("AWS_ACCESS_KEY_ID");
  std::string secret = base::Getenv("AWS_SECRET_ACCESS_KEY");
  // Both halves are needed; one alone is ignored and the metadata service is asked. The session
  // token is optional, and an empty one makes signRequest omit its header.
  if (!key_id.empty() && !secret.empty()) {
    return AwsSecurityCredentials{.AccessKeyID = std::move(key_id),
                                  .SecretAccessKey = std::move(secret),
                                  .SessionToken = base::Getenv("AWS_SESSION_TOKEN")};
  }
  // The role name has to come first, because it forms the last part of the URL that answers the
  // credentials.
  auto role = getMetadataRoleName(ctx, headers);
  if (!role) return base::Fail(role.error());
  auto creds = getMetadataSecurityCredentials(ctx, *role, headers);
  if (!creds) return base::Fail(creds.error());
  // Checks the metadata answer only; the environment's pair was already found non-empty above.
  if (creds->AccessKeyID.empty()) return base::Fail(base::Error("credentials: missing AccessKeyId credential"));
  if (creds->SecretAccessKey.empty()) return base::Fail(base::Error("credentials: missing SecretAccessKey credential"));
  return creds;
}

base::Result<std::string> awsSubjectProvider::getMetadataRoleName(const base::ContextPtr& ctx,
                                                                  const http::Header& headers) const {
  if (CredVerificationURL.empty()) {
    return base::Fail(base::Error("credentials: unable to determine the AWS metadata server security credentials endpoint"));
  }
  auto result = Metadata(ctx, Client.get(), *internallog::New(logger), "GET", CredVerificationURL, headers,
                         "aws metadata role", /*log_body=*/true);
  if (!result) return base::Fail(result.error());
  if (result->response.status_code != 200) {
    return base::Fail(base::Errorf("credentials: unable to retrieve AWS role name - %s", internallog::Redact(result->body)));
  }
  // The body is taken as the role name without trimming and is appended to the URL of the next
  // request.
  return std::move(result->body);
}

base::Result<AwsSecurityCredentials> awsSubjectProvider::getMetadataSecurityCredentials(
    const base::ContextPtr& ctx, const std::string& role, const http::Header& headers) const {
  // A URL ending in "/creds" and the role "worker" ask for "/creds/worker". An empty base URL was
  // already refused by getMetadataRoleName, which getSecurityCredentials calls first. The body
  // stays out of the log because it holds the secret key.
  auto result = Metadata(ctx, Client.get(), *internallog::New(logger), "GET", CredVerificationURL + "/" + role, headers,
                         "aws security credential", /*log_body=*/false);
  if (!result) return base::Fail(result.error());
  if (result->response.status_code != 200) {
    return base::Fail(base::Errorf("credentials: unable to retrieve AWS security credentials - %s", internallog::Redact(result->body)));
  }
  return ParseAwsSecurityCredentials(result->body);
}

base::Result<std::string> awsSubjectProvider::getRegion(const base::ContextPtr& ctx,
                                                        const http::Header& headers) const {
  if (securityCredentialsProvider) return securityCredentialsProvider->AwsRegion(ctx, reqOpts);
  // AWS_REGION wins over AWS_DEFAULT_REGION. Both are used whole; only the zone from the metadata
  // service loses its last character.
  if (std::string region = base::Getenv("AWS_REGION"); !region.empty()) return region;
  if (std::string region = base::Getenv("AWS_DEFAULT_REGION"); !region.empty()) return region;
  if (RegionURL.empty()) return base::Fail(base::Error("credentials: unable to determine AWS region"));
  auto result = Metadata(ctx, Client.get(), *internallog::New(logger), "GET", RegionURL, headers, "aws region",
                         /*log_body=*/true);
  if (!result) return base::Fail(result.error());
  if (result->response.status_code != 200) {
    return base::Fail(base::Errorf("credentials: unable to retrieve AWS region - %s", internallog::Redact(result->body)));
  }
  // The answer is an availability zone ("us-east-1a").
  std::string zone = std::move(result->body);
  // "us-east-1a" becomes "us-east-1". The check is needed because pop_back on an empty string is
  // undefined.
  if (!zone.empty()) zone.pop_back();
  return zone;
}

base::Result<std::string> awsSubjectProvider::subjectToken(const base::ContextPtr& ctx) const {
  // The region is not known yet, so a "{region}" placeholder stays in the URL until it is replaced
  // further down.
  std::string target = RegionalCredVerificationURL.empty()
                           ? "https://" + deployment::Get().aws_sts_host_template +
                                 "?Action=GetCallerIdentity&Version=2011-06-15"
                           : RegionalCredVerificationURL;
  http::Header metadata_headers;
  // The headers stay empty when no metadata request is expected or no session-token URL is
  // configured. Otherwise the one session token serves all the GET requests below.
  if (shouldUseMetadataServer()) {
    auto session = getAWSSessionToken(ctx);
    if (!session) return base::Fail(session.error());
    if (!session->empty()) metadata_headers.Set(kSessionTokenHeader, *session);
  }
  auto creds = getSecurityCredentials(ctx, metadata_headers);
  if (!creds) return base::Fail(creds.error());
  auto region = getRegion(ctx, metadata_headers);
  if (!region) return base::Fail(region.error());
  const awsRequestSigner signer{.RegionName = *region, .AwsSecurityCredentials = std::move(*creds)};

  // 8 is the length of "{region}"; only the first occurrence is replaced, and a URL without one is
  // used as it stands. This must precede NewRequest, because the host is signed and names the
  // service.
  if (const std::size_t at = target.find("{region}"); at != std::string::npos) target.replace(at, 8, *region);
  auto req = http::NewRequest(ctx, "POST", target);
  if (!req) return base::Fail(req.error());
  // Has to be set before signing, so that the signature binds the token to this audience.
  if (!TargetResource.empty()) req->header.Set(kTargetResourceHeader, TargetResource);
  signer.signRequest(*req, walltime::Now(clock ? *clock : *base::RealClock()));

  awsRequest out{.URL = req->url.String(), .Method = "POST", .Headers = {}};
  for (const auto& [name, values] : req->header) {
    // A header with two values becomes two entries with the same key.
    for (const std::string& v : values) out.Headers.push_back({.Key = name, .Value = v});
  }
  // Ordering by key and then by value makes the output independent of how the header container
  // iterates.
  std::sort(out.Headers.begin(), out.Headers.end(), [](const awsRequestHeader& a, const awsRequestHeader& b) {
    return a.Key != b.Key ? a.Key < b.Key : a.Value < b.Value;
  });
  // The ordered JSON type writes members as inserted: url, method, headers. The plain type would
  // sort them by name.
  nlohmann::ordered_json headers = nlohmann::ordered_json::array();
  for (const awsRequestHeader& h : out.Headers) headers.push_back({{"key", h.Key}, {"value", h.Value}});
  const nlohmann::ordered_json doc = {{"url", out.URL}, {"method", out.Method}, {"headers", std::move(headers)}};
  // The whole JSON text is escaped, so the braces and quotes reach the caller as %7B, %7D and %22.
  return url::QueryEscape(platform::strictjson::Write(doc));
}

}  // namespace cloud::auth::credentials::externalaccount
