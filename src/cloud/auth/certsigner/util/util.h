// util: where the certificate configuration lies and which signer program it names.
//
// The configuration is the user's certificate_config.json; this package reads only its
// "libs"."ecp" member, the path of the signer program that holds the user's certificate key.
// Functions may be called from any thread while no thread changes the environment.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace cloud::auth::certsigner::util {

// The configuration names no signer (or there is none).
inline constexpr base::Sentinel kErrSignerConfigUnavailable{"config is unavailable"};

// The environment variable that names the configuration file.
inline constexpr const char* kCertificateConfigEnvVar = "HALVANE_API_CERTIFICATE_CONFIG";

// The file name of the default configuration in the user's configuration folder.
inline constexpr std::string_view kDefaultConfigFile = "certificate_config.json";

// "<well-known base>/halvcloud/certificate_config.json", or "" when the user has no well-known
// base (then there is no default configuration).
std::string GetDefaultConfigFilePath();

// The signer program named by the configuration at `config_path`, with every "~" and every
// "$HOME" in it replaced by the user's home (HOME, else the account's home folder, else "").
// kErrSignerConfigUnavailable when the file does not exist or "libs"."ecp" is absent or empty;
// a read or JSON decoding error unchanged.
base::Result<std::string> LoadSignerBinaryPath(const std::string& config_path);

// `path` with every "~" and every "$HOME" replaced by `home`, in one pass (a home that holds
// either is not expanded again).
std::string ExpandHome(std::string_view path, std::string_view home);

}  // namespace cloud::auth::certsigner::util
