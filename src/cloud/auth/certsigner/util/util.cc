/*
 * Turns the user's certificate configuration into the path of a signer program.
 * LoadSignerBinaryPath reads the file, parses it, takes one member and expands the home folder in
 * it, stopping at the first failure. A missing file and an empty member give the same error, so
 * callers have one error to test for "no signer configured", while other failures keep their own.
 */
#include "cloud/auth/certsigner/util/util.h"

#include "base/env.h"
#include "base/format.h"
#include "cloud/auth/internal/credsfile/credsfile.h"
#include "cloud/platform/file/file.h"
#include "cloud/platform/process/process.h"
#include "cloud/platform/strictjson/strictjson.h"

namespace cloud::auth::certsigner::util {
namespace {

namespace strictjson = platform::strictjson;

// The whole file; kErrSignerConfigUnavailable when it does not exist.
base::Result<std::string> ReadConfig(const std::string& path) {
  auto data = platform::file::ReadFile(path, platform::file::kMaxDocumentSize);
  if (!data && platform::file::IsNotExist(data.error())) return base::Fail(kErrSignerConfigUnavailable);
  return data;
}

std::string HomeDir() {
  // An empty HOME counts as unset and falls back to the account's folder.
  std::string home = base::Getenv("HOME");
  if (!home.empty()) return home;
  auto account = platform::process::CurrentUserHomeDir();
  return account ? *account : std::string();
}

}  // namespace

std::string GetDefaultConfigFilePath() { return auth::internal::credsfile::WellKnownFile(kDefaultConfigFile); }

std::string ExpandHome(std::string_view path, std::string_view home) {
  constexpr std::string_view kHomeVar = "$HOME";
  std::string out;
  // The home is added to out and never to path, so it is not scanned again. Matches count
  // anywhere, not just in front: with home "/h", "~/a$HOMEx" becomes "/h/a/hx".
  while (!path.empty()) {
    if (path.front() == '~') {
      out += home;
      path.remove_prefix(1);
    } else if (path.starts_with(kHomeVar)) {
      out += home;
      path.remove_prefix(kHomeVar.size());
    } else {
      out += path.front();
      path.remove_prefix(1);
    }
  }
  return out;
}

base::Result<std::string> LoadSignerBinaryPath(const std::string& config_path) {
  auto data = ReadConfig(config_path);
  if (!data) return base::Fail(data.error());
  auto doc = strictjson::Document::Parse(*data);
  if (!doc) return base::Fail(doc.error());
  std::string ecp;
  strictjson::Reader r(doc->root());
  r.Object("libs", [&](strictjson::Reader& libs) { libs.String("ecp", ecp); });
  if (auto err = r.Err()) return base::Fail(err);
  if (ecp.empty()) return base::Fail(kErrSignerConfigUnavailable);
  return ExpandHome(ecp, HomeDir());
}

}  // namespace cloud::auth::certsigner::util
