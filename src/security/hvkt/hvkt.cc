/*
 * Locates a machine-identity file, parses it and turns its owner into a prefixed name. A PathSpec
 * passes through dirPath, FilePath, Proto and Owner in that order, and a path failure gains one
 * prefix at each of the outer steps, so the message shows how far the lookup got. The two
 * directory options live in cells that hold their defaults from the start, so a lookup before
 * Init() works with the installed folders. Nothing read from disk is kept between calls.
 */
#include "security/hvkt/hvkt.h"

#include <mutex>
#include <optional>

#include "base/flag/flag.h"
#include "base/format.h"
#include "base/os/fixed_places.h"
#include "cloud/platform/file/file.h"
#include "cloud/platform/path/path.h"
#include "security/protounknown/unknown_enum.h"

namespace security::hvkt {
namespace {

using security_prodid::HalvaneMachineIdentityProto;
using security_prodid::PrincipalProto;

constexpr std::string_view kDeclarer = "halvane3/security/hvkt.init";
constexpr std::string_view kLiveDefault = "/etc/halvanemachineidentity/live";
constexpr std::string_view kStagingDefault = "/etc/halvanemachineidentity/staging";
// A machine identity is a few hundred bytes; the cap only bounds a wrong file.
constexpr std::size_t kMaxIdentitySize = 1 << 20;

// The cell is allocated on first use and never freed, so the pointer given to the option library
// stays valid until the process ends.
base::flag::Cell<std::string>* LiveDir() {
  static auto* cell = new base::flag::Cell<std::string>(std::string(kLiveDefault));
  return cell;
}

base::flag::Cell<std::string>* StagingDir() {
  static auto* cell = new base::flag::Cell<std::string>(std::string(kStagingDefault));
  return cell;
}

// `dir`, read from the host's fixed place when it is the installed folder `fixed`; a host without
// the fixed place has no identity files.
base::Result<std::string> FixedDir(const std::string& dir, std::string_view fixed) {
  // Only the exact default text goes through the host's fixed place. Another spelling of the same
  // folder, such as one with a trailing slash, is returned unchanged.
  if (dir != fixed) return dir;
  std::optional<std::string> place = base::os::FixedPlace(fixed);
  if (!place) return base::Fail(base::Errorf("this host has no machine identity directory %s", dir));
  return *std::move(place);
}

}  // namespace

void Init() {
  static std::once_flag once;
  std::call_once(once, [] {
    base::flag::StringVar(LiveDir(), kDeclarer, "live_halvane_machine_identity_dir", kLiveDefault,
                          "The canonical absolute path of the directory holding the machine's current identity "
                          "files.");
    base::flag::StringVar(StagingDir(), kDeclarer, "staging_halvane_machine_identity_dir", kStagingDefault,
                          "The canonical absolute path of the directory where the machine's new identity files "
                          "are written.");
  });
}

base::Result<std::string> PathSpec::dirPath() const {
  // pathType is a plain int, so a caller can pass a number outside the enum, such as 7; the
  // default branch turns it into an error.
  switch (pathType) {
    case LivePath:
      return FixedDir(LiveDir()->Load(), kLiveDefault);
    case StagingPath:
      return FixedDir(StagingDir()->Load(), kStagingDefault);
    case CustomPath:
      return customPath;
    default:
      return base::Fail(base::Error("bad PathSpec: set customPath or set pathType to one of {LivePath, StagingPath}"));
  }
}

base::Result<std::string> PathSpec::FilePath(std::string_view name) const {
  auto dir = dirPath();
  if (!dir) return base::Fail(base::Errorf("failed to convert PathSpec to directory path: %v", dir.error()));
  // An empty directory is the working directory: joining must not make the name absolute.
  return cloud::platform::path::Clean(dir->empty() ? std::string(name) : *dir + "/" + std::string(name));
}

base::Result<HalvaneMachineIdentityProto> Proto(const PathSpec& spec) {
  auto path = spec.FilePath(kMachineIdentityFile);
  if (!path) return base::Fail(base::Errorf("failed to convert PathSpec to proto file path: %v", path.error()));
  auto bytes = cloud::platform::file::ReadRegularFile(*path, kMaxIdentitySize);
  // The read error is passed on unchanged, so its cause can still be found by type.
  if (!bytes) return base::Fail(bytes.error());
  HalvaneMachineIdentityProto identity;
  if (!identity.ParseFromString(*bytes)) {
    return base::Fail(base::Errorf("proto: cannot parse invalid wire-format data in %s", *path));
  }
  return identity;
}

base::Result<std::string> Owner(const HalvaneMachineIdentityProto* identity) {
  // Null has to be tested first, since the second test dereferences the pointer.
  if (identity == nullptr || !identity->has_owner()) {
    return base::Fail(base::Error("missing owner in machine identity proto"));
  }
  const PrincipalProto& owner = identity->owner();
  // A scope new to the schema reads as absent; report the number the file holds.
  const std::optional<std::int32_t> unknown =
      protounknown::UnknownEnumValue(owner, PrincipalProto::kScopeFieldNumber);
  // This must precede the scope test below: there a scope of 42 would read as the default and be
  // reported as 0.
  if (unknown) return base::Fail(base::Errorf("invalid HVKT owner: %d", *unknown));
  if (owner.scope() != PrincipalProto::SORVIK_USER) {
    return base::Fail(base::Errorf("invalid HVKT owner: %d", static_cast<int>(owner.scope())));
  }
  // A user scope without a user record is accepted: user_name() is then empty and the result is
  // the bare prefix "sorvikuser/".
  return std::string(kSorvikUserPrefix) + owner.sorvik_user().user_name();
}

base::Result<std::string> Owner(const PathSpec& spec) {
  auto identity = Proto(spec);
  // %w keeps the cause in the error chain, so callers can still look for a system error or the
  // not-regular-file error beneath the prefix.
  if (!identity) return base::Fail(base::Errorf("failed to get proto for HVKT path: %w", identity.error()));
  return Owner(&*identity);
}

}  // namespace security::hvkt
