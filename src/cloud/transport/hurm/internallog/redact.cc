#include "cloud/transport/hurm/internallog/redact.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "cloud/platform/url/url.h"
#include "cloud/transport/hurm/internallog/internallog.h"
#include "crypto/wipe.h"

namespace cloud::transport::hurm::internallog {
namespace {

struct Secrets {
  std::shared_mutex mu;
  std::deque<std::string> texts;  // oldest first
};

Secrets& Remembered() {
  static Secrets* const secrets = new Secrets();
  return *secrets;
}

bool IsBase64URL(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; }

// The characters of an RFC 7235 token68 (bearer tokens, basic credentials) before its "=" tail.
bool IsToken68(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '~' || c == '+' ||
         c == '/';
}

bool EqualsFolded(std::string_view text, std::size_t at, std::string_view lower) {
  if (text.size() - at < lower.size()) return false;
  for (std::size_t i = 0; i < lower.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[at + i])) != lower[i]) return false;
  }
  return true;
}

void ReplaceAll(std::string& text, std::string_view secret) {
  if (secret.empty()) return;
  for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + kRedacted.size())) {
    text.replace(at, secret.size(), kRedacted);
  }
}

// The end of the run that `accept` takes from `at` on.
template <typename Accept>
std::size_t RunEnd(std::string_view text, std::size_t at, Accept accept) {
  while (at < text.size() && accept(text[at])) ++at;
  return at;
}

// "<scheme> <credential>" for the schemes Bearer and Basic: the credential becomes the marker.
std::string RedactAuthorizations(std::string_view text) {
  std::string out;
  std::size_t copied = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i > 0 && std::isalnum(static_cast<unsigned char>(text[i - 1]))) continue;
    std::size_t scheme = 0;
    if (EqualsFolded(text, i, "bearer")) {
      scheme = 6;
    } else if (EqualsFolded(text, i, "basic")) {
      scheme = 5;
    } else {
      continue;
    }
    const std::size_t start = RunEnd(text, i + scheme, [](char c) { return c == ' ' || c == '\t'; });
    if (start == i + scheme) continue;
    std::size_t end = RunEnd(text, start, IsToken68);
    if (end == start) continue;
    end = RunEnd(text, end, [](char c) { return c == '='; });
    out.append(text.substr(copied, start - copied)).append(kRedacted);
    copied = end;
    i = end - 1;
  }
  out.append(text.substr(copied));
  return out;
}

// Runs shaped like a compact JWS or JWT: a JSON header ("eyJ" is the base64url of `{"`) and two
// more base64url parts after dots.
std::string RedactJWTs(std::string_view text) {
  std::string out;
  std::size_t copied = 0;
  for (std::size_t at = text.find("eyJ"); at != std::string_view::npos; at = text.find("eyJ", at + 1)) {
    if (at < copied || (at > 0 && IsBase64URL(text[at - 1]))) continue;
    std::size_t end = RunEnd(text, at, IsBase64URL);
    bool shaped = true;
    for (int part = 0; part < 2 && shaped; ++part) {
      shaped = end < text.size() && text[end] == '.';
      if (shaped) end = RunEnd(text, end + 1, IsBase64URL);
    }
    if (!shaped) continue;
    out.append(text.substr(copied, at - copied)).append(kRedacted);
    copied = end;
  }
  out.append(text.substr(copied));
  return out;
}

// "-----BEGIN <label>PRIVATE KEY-----" to the end of the next "-----END <label>-----".
std::string RedactPrivateKeys(std::string_view text) {
  static constexpr std::string_view kBegin = "-----BEGIN ";
  static constexpr std::string_view kEnd = "-----END ";
  static constexpr std::string_view kDashes = "-----";
  std::string out;
  std::size_t copied = 0;
  for (std::size_t at = text.find(kBegin); at != std::string_view::npos; at = text.find(kBegin, at + 1)) {
    if (at < copied) continue;
    const std::size_t label_end = text.find(kDashes, at + kBegin.size());
    if (label_end == std::string_view::npos) break;
    if (!text.substr(at, label_end - at).ends_with("PRIVATE KEY")) continue;
    std::size_t end = text.size();
    if (const std::size_t end_line = text.find(kEnd, label_end); end_line != std::string_view::npos) {
      const std::size_t closing = text.find(kDashes, end_line + kEnd.size());
      if (closing != std::string_view::npos) end = closing + kDashes.size();
    }
    out.append(text.substr(copied, at - copied)).append(kRedacted);
    copied = end;
  }
  if (copied < text.size()) out.append(text.substr(copied));
  return out;
}

}  // namespace

void RememberSecret(std::string_view secret) {
  if (secret.size() < kMinSecretBytes) return;
  Secrets& s = Remembered();
  {
    std::shared_lock lock(s.mu);
    if (std::find(s.texts.begin(), s.texts.end(), secret) != s.texts.end()) return;
  }
  std::unique_lock lock(s.mu);
  if (std::find(s.texts.begin(), s.texts.end(), secret) != s.texts.end()) return;
  if (s.texts.size() == kRememberedSecrets) {
    crypto::Wipe(s.texts.front());
    s.texts.pop_front();
  }
  s.texts.emplace_back(secret);
}

std::string Redact(std::string_view text) {
  std::string out(text);
  {
    Secrets& s = Remembered();
    std::shared_lock lock(s.mu);
    std::vector<const std::string*> longest_first;
    for (const std::string& secret : s.texts) longest_first.push_back(&secret);
    // A secret inside a longer one must not leave the rest of the longer one behind.
    std::sort(longest_first.begin(), longest_first.end(),
              [](const std::string* a, const std::string* b) { return a->size() > b->size(); });
    for (const std::string* secret : longest_first) {
      if (out.find(*secret) != std::string::npos) ReplaceAll(out, *secret);
      const std::string escaped = platform::url::QueryEscape(*secret);
      if (escaped != *secret) ReplaceAll(out, escaped);
    }
  }
  return RedactPrivateKeys(RedactJWTs(RedactAuthorizations(out)));
}

}  // namespace cloud::transport::hurm::internallog
