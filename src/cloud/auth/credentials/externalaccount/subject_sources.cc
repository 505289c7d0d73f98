/*
 * Fetches a subject token from a local file or with an HTTP GET and cuts it out of the content as
 * the configured format says. Both subjectToken methods end in TokenByFormat, which returns the
 * text as it stands or hands it to TokenFromJSON for one member of an object. Failures come back
 * as results whose message starts with "credentials: " and tells which step failed, with the cause
 * wrapped where there is one.
 */
#include "cloud/auth/credentials/externalaccount/subject_sources.h"

#include <utility>

#include "base/format.h"
#include "base/strings.h"
#include "cloud/auth/internal/internal.h"
#include "cloud/platform/file/file.h"
#include "cloud/platform/http/client.h"
#include "cloud/platform/http/request.h"
#include "cloud/platform/strictjson/strictjson.h"
#include "cloud/transport/hurm/internallog/http_values.h"
#include "cloud/transport/hurm/internallog/internallog.h"
#include "cloud/transport/hurm/internallog/redact.h"

namespace cloud::auth::credentials::externalaccount {
namespace {

namespace credsfile = internal::credsfile;
namespace http = platform::http;
namespace internallog = transport::hurm::internallog;
namespace strictjson = platform::strictjson;

// The member `field` of the JSON object `content`.
base::Result<std::string> TokenFromJSON(std::string_view content, const std::string& field) {
  auto doc = strictjson::Document::Parse(content);
  // A well-formed document whose root is no object, such as ["t"], becomes an error here, so it
  // leaves with the same message as broken JSON and Find runs on an object.
  if (doc && doc->root().kind() != strictjson::Kind::kObject) {
    doc = base::Fail(strictjson::UnmarshalTypeError(doc->root(), "", "object"));
  }
  if (!doc) return base::Fail(base::Errorf("credentials: failed to unmarshal subject token file: %w", doc.error()));
  auto member = doc->root().Find(field);
  if (!member) return base::Fail(base::Error("credentials: provided subject_token_field_name not found in credentials"));
  // Other kinds are not converted: {"access_token": 1} fails and does not give "1", and null fails
  // too.
  if (member->kind() != strictjson::Kind::kString) {
    return base::Fail(base::Error("credentials: improperly formatted subject token"));
  }
  return member->String();
}

// The token in `content` as `format` says.
base::Result<std::string> TokenByFormat(std::string content, const std::optional<credsfile::Format>& format) {
  // A missing format means text, but a format that is present with an empty Type does not: it
  // falls through to the error below.
  if (!format || format->Type == kFileTypeText) return content;
  if (format->Type == kFileTypeJSON) return TokenFromJSON(content, format->SubjectTokenFieldName);
  return base::Fail(base::Error("credentials: invalid credential_source file format type: " + format->Type));
}

}  // namespace

base::Result<std::string> fileSubjectProvider::subjectToken(const base::ContextPtr&) const {
  auto content = platform::file::ReadFile(File, platform::file::kMaxDocumentSize);
  if (!content) {
    // The error's op tells a file that could not be opened from one that was opened and then
    // failed, such as a directory or a file over the size limit.
    const auto* path = base::As<base::PathError>(content.error());
    if (path != nullptr && path->op == "open") {
      return base::Fail(base::Errorf("credentials: failed to open credential file %q: %w", File, content.error()));
    }
    return base::Fail(base::Errorf("credentials: failed to read credential file: %w", content.error()));
  }
  // Trimming comes before decoding, so white space inside a JSON text stays: {"access_token":
  // "t\n"} gives "t\n".
  return TokenByFormat(std::string(base::TrimSpace(*content)), Format);
}

// The logger passes through internallog::New, which is why subjectToken can use Logger without a
// null check.
urlSubjectProvider::urlSubjectProvider(std::string url, std::map<std::string, std::string> headers,
                                       std::optional<credsfile::Format> format,
                                       std::shared_ptr<const http::Client> client,
                                       std::shared_ptr<const internallog::Logger> logger)
    : URL(std::move(url)),
      Headers(std::move(headers)),
      Format(std::move(format)),
      Client(std::move(client)),
      Logger(internallog::New(std::move(logger))) {}

base::Result<std::string> urlSubjectProvider::subjectToken(const base::ContextPtr& ctx) const {
  auto req = http::NewRequest(ctx, "GET", URL);
  if (!req) return base::Fail(base::Errorf("credentials: HTTP request for URL-sourced credential failed: %w", req.error()));
  for (const auto& [name, value] : Headers) req->header.Set(http::CanonicalHeaderKey(name), value);

  if (Logger->Enabled(ctx, internallog::Level::kDebug)) {
    // The configured headers may carry credentials of their own.
    http::Request shown = *req;
    // Only the copy is masked. The request sent below keeps the real values, and the header names
    // stay readable in the record.
    for (const auto& [name, value] : Headers) shown.header.Set(http::CanonicalHeaderKey(name), internallog::kRedacted);
    Logger->Debug(ctx, "url subject token request",
                  {{"request", internallog::HTTPRequest(&shown, "", {.no_payload = true, .fields = {}})}});
  }
  auto result = internal::DoRequest(*Client, *req);
  if (!result) {
    return base::Fail(base::Errorf("credentials: invalid response when retrieving subject token: %w", result.error()));
  }
  // Recorded before the status is checked, so refused responses show up in the debug log as well.
  Logger->Debug(ctx, "url subject token response",
                {{"response", internallog::HTTPResponse(&result->response, "", {.no_payload = true, .fields = {}})}});
  const int status = result->response.status_code;
  // 200 to 299 pass; 300 already fails. The body goes through Redact before it becomes part of the
  // error text.
  if (status < 200 || status > 299) {
    return base::Fail(base::Errorf("credentials: status code %d: %s", status, internallog::Redact(result->body)));
  }
  return TokenByFormat(std::move(result->body), Format);
}

}  // namespace cloud::auth::credentials::externalaccount
