// The Sekvora source: the certificate-provider command of the user's endpoint-verification
// file, run without a shell, whose standard output holds the certificate chain and its key.

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/env.h"
#include "base/format.h"
#include "cloud/platform/file/file.h"
#include "cloud/platform/process/process.h"
#include "cloud/platform/strictjson/strictjson.h"
#include "cloud/transport/internal/cert/cert.h"
#include "crypto/key_pair.h"
#include "crypto/wipe.h"

namespace cloud::transport::internal::cert {
namespace {

namespace process = platform::process;
namespace strictjson = platform::strictjson;

// The longest a certificate-provider command may run.
constexpr base::Duration kCommandTimeout = std::chrono::seconds(30);

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// `text` with each "$NAME" and "${NAME}" replaced by the variable's value (empty when unset).
// A "$" that starts no reference stays as it is. The values are not expanded again.
std::string ExpandEnv(const std::string& text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '$' || i + 1 == text.size()) {
      out += text[i++];
      continue;
    }
    if (text[i + 1] == '{') {
      const std::size_t close = text.find('}', i + 2);
      if (close == std::string::npos || close == i + 2) {
        out += text[i++];
        continue;
      }
      out += base::Getenv(text.substr(i + 2, close - i - 2).c_str());
      i = close + 1;
      continue;
    }
    std::size_t end = i + 1;
    while (end < text.size() && IsNameChar(text[end])) ++end;
    if (end == i + 1) {
      out += text[i++];
      continue;
    }
    out += base::Getenv(text.substr(i + 1, end - i - 1).c_str());
    i = end;
  }
  return out;
}

// The default metadata file: $HOME, else the account's home directory.
base::Result<std::string> DefaultMetadataPath() {
  std::string home = base::Getenv("HOME");
  if (home.empty()) {
    auto account_home = process::CurrentUserHomeDir();
    if (!account_home) return base::Fail(kErrCertificateSourceUnavailable);
    home = std::move(*account_home);
  }
  return home + "/.sekvora/context_aware_metadata.json";
}

// The whole file; kErrCertificateSourceUnavailable when it does not exist.
base::Result<std::string> ReadMetadataFile(const std::string& path) {
  auto data = platform::file::ReadFile(path, platform::file::kMaxDocumentSize);
  if (!data && platform::file::IsNotExist(data.error())) return base::Fail(kErrCertificateSourceUnavailable);
  return data;
}

class SekvoraSource final : public Source {
 public:
  SekvoraSource(std::vector<std::string> cmd, std::shared_ptr<const base::Clock> clock)
      : cmd_(std::move(cmd)), clock_(std::move(clock)) {}

  // Holds the lock for the whole call, so one command runs at a time and concurrent handshakes
  // share its answer. A failure leaves the kept certificate as it was.
  base::Result<Certificate> GetClientCertificate(const CertificateRequestInfo&) const override {
    std::lock_guard<std::mutex> l(mu_);
    if (cached_ && !Expired(*cached_)) return *cached_;
    // Each run expands its own copy of the command, so a value holding "$X" is never expanded a
    // second time on a later run.
    process::Command command;
    for (const std::string& arg : cmd_) command.argv.push_back(ExpandEnv(arg));
    command.env = process::Environ();
    auto [ctx, cancel] = base::WithTimeout(base::Background(clock_), kCommandTimeout);
    auto out = process::Run(ctx, command);
    cancel();
    if (!out) return base::Fail(out.error());
    if (out->exit_error) {
      crypto::Wipe(out->stdout_data);
      return base::Fail(out->exit_error);
    }
    auto pair = crypto::ParseKeyPair(out->stdout_data, out->stdout_data);
    crypto::Wipe(out->stdout_data);
    if (!pair) return base::Fail(pair.error());
    cached_ = Certificate{.chain = std::move(pair->chain), .key = std::move(pair->key), .delegated_key = nullptr};
    return *cached_;
  }

 private:
  // A certificate is used until its leaf's notAfter has passed; one whose leaf is missing or
  // has no readable time is never reused.
  bool Expired(const Certificate& cert) const {
    if (cert.chain.empty()) return true;
    auto not_after = cert.chain.front().NotAfter();
    return !not_after || clock_->Now() > *not_after;
  }

  const std::vector<std::string> cmd_;
  const std::shared_ptr<const base::Clock> clock_;
  mutable std::mutex mu_;
  mutable std::optional<Certificate> cached_;  // guarded by mu_
};

}  // namespace

base::Result<SourcePtr> NewSekvoraSource(const std::string& metadata_path, std::shared_ptr<const base::Clock> clock) {
  std::string path = metadata_path;
  if (path.empty()) {
    auto default_path = DefaultMetadataPath();
    if (!default_path) return base::Fail(default_path.error());
    path = std::move(*default_path);
  }
  auto data = ReadMetadataFile(path);
  if (!data) return base::Fail(data.error());
  std::vector<std::string> cmd;
  auto doc = strictjson::Document::Parse(*data);
  if (!doc) return base::Fail(base::Errorf("cert: could not parse JSON in %q: %w", path, doc.error()));
  // Member names match in any letter case, as the files' other readers take them.
  strictjson::Reader reader(doc->root());
  reader.CaseInsensitive().Strings("cert_provider_command", cmd);
  if (reader.Err()) return base::Fail(base::Errorf("cert: could not parse JSON in %q: %w", path, reader.Err()));
  if (cmd.empty()) {
    return base::Fail(base::Errorf("cert: invalid config in %q: %w", path, base::Error("empty cert_provider_command")));
  }
  return std::make_shared<const SekvoraSource>(std::move(cmd), std::move(clock));
}

}  // namespace cloud::transport::internal::cert
