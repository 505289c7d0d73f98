// Three sources of subject tokens: a token kept in a local file (refreshed by some outside
// agent), one served by an HTTP endpoint, and one handed over by the calling program. File and
// URL sources read the token as the whole content ("text", also when no format is given) or as
// one text member of a JSON object ("json").
//
// The file source trims white space at both ends of the content; the URL source returns the body
// as it came. The URL source's debug records leave out the configured header values and the
// body, which is the token.
//
// Immutable; any thread. Nothing is retried: the token cache tries again at its next refresh.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "cloud/auth/credentials/externalaccount/options.h"
#include "cloud/auth/internal/credsfile/credsfile.h"

namespace cloud::auth::credentials::externalaccount {

// Names of the format types.
inline constexpr std::string_view kFileTypeText = "text";
inline constexpr std::string_view kFileTypeJSON = "json";

class fileSubjectProvider final : public subjectTokenProvider {
 public:
  fileSubjectProvider(std::string file, std::optional<internal::credsfile::Format> format)
      : File(std::move(file)), Format(std::move(format)) {}
  std::string_view providerType() const override { return "file"; }
  base::Result<std::string> subjectToken(const base::ContextPtr& ctx) const override;

  const std::string File;
  const std::optional<internal::credsfile::Format> Format;
};

class urlSubjectProvider final : public subjectTokenProvider {
 public:
  // REQUIRES: `client` is not null.
  urlSubjectProvider(std::string url, std::map<std::string, std::string> headers,
                     std::optional<internal::credsfile::Format> format,
                     std::shared_ptr<const platform::http::Client> client,
                     std::shared_ptr<const transport::hurm::internallog::Logger> logger);
  std::string_view providerType() const override { return "url"; }
  base::Result<std::string> subjectToken(const base::ContextPtr& ctx) const override;

  const std::string URL;
  // One value per name; names are sent in canonical form.
  const std::map<std::string, std::string> Headers;
  const std::optional<internal::credsfile::Format> Format;
  const std::shared_ptr<const platform::http::Client> Client;
  // Never null (the environment's logger when none is given).
  const std::shared_ptr<const transport::hurm::internallog::Logger> Logger;
};

// Hands `opts` to the caller's provider and passes its answer on unchanged.
class programmaticProvider final : public subjectTokenProvider {
 public:
  // REQUIRES: `stp` is not null.
  programmaticProvider(RequestOptions opts, std::shared_ptr<const SubjectTokenProvider> stp)
      : opts_(std::move(opts)), stp_(std::move(stp)) {}
  std::string_view providerType() const override { return "programmatic"; }
  base::Result<std::string> subjectToken(const base::ContextPtr& ctx) const override {
    return stp_->SubjectToken(ctx, opts_);
  }

 private:
  const RequestOptions opts_;
  const std::shared_ptr<const SubjectTokenProvider> stp_;
};

}  // namespace cloud::auth::credentials::externalaccount
