// The security that Windows gives what POSIX creates for its owner alone (permission bits
// without group or other bits: 0600, 0400, 0700): an access list that admits the process's user
// and the system account (LocalSystem) with full access and no one else, and that is protected,
// so that none of the folder's inheritable entries join it. Without it, a file or folder made on
// Windows has only the entries its folder passes on, whatever its permission bits said.
//
// Windows only: defined in the Windows build alone (file_owner_only_windows.cc), for the file
// layer's creations. An object is used by one thread at a time.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "base/result.h"

namespace base::os::internal {

// True when the POSIX permission bits `mode` give neither the group nor others any access.
constexpr bool IsOwnerOnly(unsigned mode) { return (mode & 077) == 0; }

// A self-relative security descriptor with the owner-only access list; its owner and group are
// left to the system (the creator's).
class OwnerOnlySecurity {
 public:
  // What the descriptor is given to: a file, or a folder whose entries pass on to the files and
  // folders made in it, so that what other code writes there stays the user's alone.
  enum class Target { kFile, kFolder };

  // Reads the process token's user. Errors: "owner-only access list: <step>: <system error>".
  static Result<OwnerOnlySecurity> Make(Target target);

  // The SECURITY_DESCRIPTOR, for SECURITY_ATTRIBUTES.lpSecurityDescriptor of CreateFileW or
  // CreateDirectoryW; it lives as long as the object (a move keeps it where it is).
  void* descriptor() { return descriptor_.data(); }

 private:
  explicit OwnerOnlySecurity(std::vector<std::uint64_t> descriptor) : descriptor_(std::move(descriptor)) {}
  std::vector<std::uint64_t> descriptor_;  // 8-byte aligned bytes of the descriptor
};

}  // namespace base::os::internal
