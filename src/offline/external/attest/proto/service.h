// Names of the RemoteAttestation service: its package, schema path and the eleven methods in
// their order of declaration. Constants only; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace offline::external::attest::proto {

inline constexpr std::string_view kPackageName = "ferrovault.external.security.attest";
inline constexpr std::string_view kServiceName = "RemoteAttestation";
inline constexpr std::string_view kFullServiceName =
    "ferrovault.external.security.attest.RemoteAttestation";
// The name under which the schema file is registered with the protocol-buffer runtime.
inline constexpr std::string_view kSchemaPath =
    "ferrovault/offline/external/attest/proto/remote_attestation";

// The methods, in declaration order; the values index kMethodNames.
enum Method : std::size_t {
  kFetchPasscodes,
  kAttestationData,
  kDecryptChallenge,
  kStateInformation,
  kSignatureData,
  kVerifyAppliance,
  kSaveReport,
  kGetActivationKeyPaths,
  kSaveActivationKeys,
  kFetchSessionID,
  kGetServerLogs,
  kMethodCount,
};

inline constexpr std::array<std::string_view, kMethodCount> kMethodNames = {
    "FetchPasscodes",     "AttestationData", "DecryptChallenge",      "StateInformation",
    "SignatureData",      "VerifyAppliance", "SaveReport",            "GetActivationKeyPaths",
    "SaveActivationKeys", "FetchSessionID",  "GetServerLogs",
};

// The path of a call: "/" + service name + "/" + method name.
inline std::string MethodPath(std::string_view service_name, Method method) {
  std::string path = "/";
  path += service_name;
  path += '/';
  path += kMethodNames[method];
  return path;
}

}  // namespace offline::external::attest::proto
