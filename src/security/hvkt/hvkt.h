// hvkt: the machine-identity file that the machine's provisioning writes into a live or a staging
// directory ("machine_identity.pb", one serialized HalvaneMachineIdentityProto), and who owns
// the machine. The file is read anew at each call; the directories are options read at each
// call. Thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "security/proto/machine_identity.pb.h"

namespace security::hvkt {

// The prefix of an owner that is a user-database user; the RPC framework strips it.
inline constexpr std::string_view kSorvikUserPrefix = "sorvikuser/";

// The name of the machine-identity file in its directory.
inline constexpr std::string_view kMachineIdentityFile = "machine_identity.pb";

// Which directory: the live one, the staging one, or `customPath`.
enum PathType : int { LivePath = 0, StagingPath = 1, CustomPath = 2 };

struct PathSpec {
  int pathType = LivePath;
  std::string customPath;  // for CustomPath; used as given, even empty

  // The chosen directory; fails for a pathType outside the three.
  base::Result<std::string> dirPath() const;
  // The directory joined with `name` and cleaned; fails as dirPath does, nested.
  base::Result<std::string> FilePath(std::string_view name) const;
};

// Declares "live_halvane_machine_identity_dir" and "staging_halvane_machine_identity_dir". Later
// calls do nothing.
void Init();

// The machine identity in the chosen directory; path, read and parse failures nest their cause.
base::Result<security_prodid::HalvaneMachineIdentityProto> Proto(const PathSpec& spec);

// The owner of `identity` (null reads as missing): "sorvikuser/<user name>" for a user-database
// user; any other scope fails with its number, one new to the schema included.
base::Result<std::string> Owner(const security_prodid::HalvaneMachineIdentityProto* identity);

// Proto followed by Owner.
base::Result<std::string> Owner(const PathSpec& spec);

}  // namespace security::hvkt
