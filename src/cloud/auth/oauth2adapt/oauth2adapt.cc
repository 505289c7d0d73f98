/*
 * Translates tokens, credentials and errors between this auth library and oauth2, in both
 * directions. Each adapter holds the other side's token provider, fetches from it on every call
 * without caching, and copies value, type and expiry while mapping the metadata keys. When a fetch
 * fails, the error chain is searched for the other library's error type: a match is rebuilt as
 * this side's type, and an error without one is passed on unchanged.
 */
#include "cloud/auth/oauth2adapt/oauth2adapt.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "cloud/auth/error.h"
#include "cloud/auth/property.h"

namespace cloud::auth::oauth2adapt {
namespace {

// The first link of `err`'s chain whose own detail is a T, or the empty error.
template <class T>
base::Error LinkWith(const base::Error& err) {
  for (base::Error e = err; e; e = e.cause()) {
    if (dynamic_cast<const T*>(e.detail()) != nullptr) return e;
  }
  return base::Error();
}

class TokenProviderAdapter final : public TokenProvider {
 public:
  explicit TokenProviderAdapter(oauth2::TokenSourcePtr ts) : ts_(std::move(ts)) {}

  base::Result<auth::Token> Token(const base::ContextPtr& /*ctx*/) const override {
    auto tok = ts_->Token();
    if (!tok.has_value()) {
      // Conversion starts at the link found, so messages wrapped around the retrieve error are not
      // carried over.
      if (base::Error retrieve = LinkWith<oauth2::RetrieveError>(tok.error())) {
        return base::Fail(AuthErrorFromRetrieveError(retrieve));
      }
      return base::Fail(tok.error());
    }
    auto metadata = std::make_shared<TokenMetadata>();
    if (const auto* source = tok->Extra(kOauth2TokenSourceKey)) {
      // The pointer form of any_cast yields null for another type, so an extra that is not a
      // std::string is skipped instead of throwing.
      if (const auto* text = std::any_cast<std::string>(source)) {
        metadata->emplace(kAuthTokenSourceKey, *text);
        // Stored under both libraries' keys, so that readers of either name find it.
        metadata->emplace(kOauth2TokenSourceKey, *text);
      }
    }
    if (const auto* account = tok->Extra(kOauth2ServiceAccountKey)) {
      if (const auto* text = std::any_cast<std::string>(account)) {
        metadata->emplace(kAuthServiceAccountKey, *text);
        metadata->emplace(kOauth2ServiceAccountKey, *text);
      }
    }
    return auth::Token{.Value = tok->AccessToken, .Type = tok->Type(), .Expiry = tok->Expiry,
                       .Metadata = std::move(metadata)};
  }

 private:
  const oauth2::TokenSourcePtr ts_;
};

class TokenSourceAdapter final : public oauth2::TokenSource {
 public:
  explicit TokenSourceAdapter(std::shared_ptr<const TokenProvider> tp) : tp_(std::move(tp)) {}

  base::Result<oauth2::Token> Token() const override {
    // This interface takes no context, so the provider gets a background one and a caller cannot
    // cancel the fetch.
    auto tok = tp_->Token(base::Background());
    if (!tok.has_value()) {
      if (base::Error auth_error = LinkWith<auth::Error>(tok.error())) {
        return base::Fail(AddRetrieveErrorToAuthError(auth_error));
      }
      return base::Fail(tok.error());
    }
    oauth2::Token out{.AccessToken = tok->Value, .TokenType = tok->Type, .Expiry = tok->Expiry};
    if (tok->Metadata) {
      // Copies all metadata first; the auth values then overwrite the entries under the oauth2
      // names. An empty auth value is skipped and leaves an existing oauth2 entry alone.
      auto raw = std::make_shared<oauth2::ExtraValues>(tok->Metadata->begin(), tok->Metadata->end());
      if (std::string source = tok->MetadataString(kAuthTokenSourceKey); !source.empty()) {
        (*raw)[std::string(kOauth2TokenSourceKey)] = std::move(source);
      }
      if (std::string account = tok->MetadataString(kAuthServiceAccountKey); !account.empty()) {
        (*raw)[std::string(kOauth2ServiceAccountKey)] = std::move(account);
      }
      out.Raw = std::move(raw);
    }
    return out;
  }

 private:
  const std::shared_ptr<const TokenProvider> tp_;
};

std::optional<Error::Response> ToAuth(const std::optional<oauth2::RetrieveError::Response>& r) {
  if (!r) return std::nullopt;
  return Error::Response{r->status_code, r->status, r->header};
}

std::optional<oauth2::RetrieveError::Response> ToOauth2(const std::optional<Error::Response>& r) {
  if (!r) return std::nullopt;
  return oauth2::RetrieveError::Response{r->status_code, r->status, r->header};
}

// Copies the OAuth error members of `body` into `out`; a body that is not an object of texts
// there leaves `out` as it is.
void DecodeOAuthError(const std::string& body, oauth2::RetrieveError& out) {
  // With exceptions off, malformed JSON gives a discarded value, which is not an object and ends
  // the call below.
  nlohmann::json doc = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return;
  // Collected here first so that `out` changes as a whole or not at all: {"error": "x",
  // "error_uri": 5} returns at the number and "x" is dropped. A missing or null member counts as
  // empty text.
  std::string fields[3];
  const char* names[3] = {"error", "error_description", "error_uri"};
  for (int i = 0; i < 3; ++i) {
    auto it = doc.find(names[i]);
    if (it == doc.end() || it->is_null()) continue;
    if (!it->is_string()) return;
    fields[i] = it->get<std::string>();
  }
  out.ErrorCode = std::move(fields[0]);
  out.ErrorDescription = std::move(fields[1]);
  out.ErrorURI = std::move(fields[2]);
}

}  // namespace

std::shared_ptr<const TokenProvider> TokenProviderFromTokenSource(oauth2::TokenSourcePtr ts) {
  return std::make_shared<const TokenProviderAdapter>(std::move(ts));
}

oauth2::TokenSourcePtr TokenSourceFromTokenProvider(std::shared_ptr<const TokenProvider> tp) {
  return std::make_shared<const TokenSourceAdapter>(std::move(tp));
}

// Null gives null. The providers below capture `creds`, which keeps it alive as long as they are,
// and read from it when asked.
std::shared_ptr<const Credentials> AuthCredentialsFromOauth2Credentials(oauth2::CredentialsPtr creds) {
  if (!creds) return nullptr;
  CredentialsOptions opts;
  opts.TokenProvider = TokenProviderFromTokenSource(creds->TokenSource);
  if (!creds->JSON.empty()) opts.JSON = creds->JSON;
  opts.ProjectIDProvider = std::make_shared<const CredentialsPropertyFunc>(
      [creds](const base::ContextPtr&) -> base::Result<std::string> { return creds->ProjectID; });
  opts.UniverseDomainProvider = std::make_shared<const CredentialsPropertyFunc>(
      [creds](const base::ContextPtr&) -> base::Result<std::string> {
        // Without a provider the domain is an empty text, not an error.
        if (!creds->UniverseDomainProvider) return std::string();
        return creds->UniverseDomainProvider();
      });
  return NewCredentials(std::move(opts));
}

// `creds` must not be null. The project id and the JSON are read once, here, and a failure to get
// either becomes an empty text.
oauth2::CredentialsPtr Oauth2CredentialsFromAuthCredentials(const base::ContextPtr& ctx,
                                                           std::shared_ptr<const Credentials> creds) {
  auto out = std::make_shared<oauth2::Credentials>();
  out->ProjectID = creds->ProjectID(ctx).value_or("");
  out->TokenSource = TokenSourceFromTokenProvider(creds);
  out->JSON = creds->JSON().value_or("");
  // Asked later, on each call, but still with the `ctx` given here; once that has ended, it is the
  // ended context that is passed on.
  out->UniverseDomainProvider = [creds, ctx]() { return creds->UniverseDomain(ctx); };
  return out;
}

base::Error AuthErrorFromRetrieveError(const base::Error& err) {
  base::Error link = LinkWith<oauth2::RetrieveError>(err);
  if (!link) return err;
  // The cast holds because LinkWith has just matched this detail's type.
  const auto& retrieve = static_cast<const oauth2::RetrieveError&>(*link.detail());
  Error detail;
  detail.response = ToAuth(retrieve.response);
  detail.body = retrieve.Body;
  // Hands over the link as well, so the original retrieve error is kept with the new one.
  return MakeError(std::move(detail), link);
}

// Returns the auth Error with its message and detail, and a retrieve error built from its response
// and body placed beneath it. An error with no auth Error in its chain comes back unchanged.
base::Error AddRetrieveErrorToAuthError(const base::Error& err) {
  base::Error link = LinkWith<Error>(err);
  if (!link) return err;
  const auto& detail = static_cast<const Error&>(*link.detail());
  oauth2::RetrieveError retrieve;
  retrieve.response = ToOauth2(detail.response);
  retrieve.Body = detail.body;
  if (!detail.body.empty()) DecodeOAuthError(detail.body, retrieve);
  // What the auth Error wrapped stays reachable beneath the retrieve error.
  return base::Error::WithDetail(link.message(), std::make_shared<const Error>(detail),
                                 oauth2::MakeRetrieveError(std::move(retrieve), link.cause()));
}

}  // namespace cloud::auth::oauth2adapt
