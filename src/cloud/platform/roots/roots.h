// The roots that the system trusts for TLS, for the TLS clients that must be handed them.
//
// On POSIX the TLS libraries find the system's roots themselves (libcurl its CA bundle, gRPC its
// default roots file), and nothing is handed to them. On Windows neither does: the static libcurl
// has no CA bundle or folder, OpenSSL's default folders are empty on a workstation, and gRPC's
// default roots file would be a path at the root of the current drive, which any local user may
// create. There the system's roots are the certificate store's trusted roots (the ROOT store as
// the current user sees it), read anew at each call, so that a root the user adds or removes
// counts from the next connection on.
//
// Any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "crypto/x509.h"

namespace cloud::platform::roots {

// The system's trusted roots, or nullopt where the TLS libraries' own defaults are the system's.
// Fails when the system's store cannot be read or holds no certificate, so that a client never
// falls back to a library default that is not the system's.
base::Result<std::optional<std::vector<crypto::Certificate>>> SystemRoots();

// The PEM roots to give a gRPC TLS channel: `named` when set; else the system's roots where gRPC
// must be handed them; else empty, which leaves gRPC its default roots (the system's).
base::Result<std::string> GRPCRootsPem(const std::optional<std::string>& named);

}  // namespace cloud::platform::roots
