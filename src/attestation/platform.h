// Start-up of the attestation library: the read-only tables it builds once, and the binding of
// the platform's key-storage and certificate-store libraries ("ncrypt.dll", "crypt32.dll"). Only
// Windows has those libraries: there Init loads them and finds their procedures; elsewhere
// nothing is bound, and the binding runs only through an injected loader (tests).
//
// Init runs once on the start-up thread before any other work.
#pragma once

#include <memory>
#include <ostream>
#include <string_view>

#include "base/error.h"

namespace attestation {

// Loads libraries and finds their procedures by name.
class LibraryLoader {
 public:
  virtual ~LibraryLoader() = default;
  // Loads `library` (once; a second call for the same library finds it loaded).
  virtual base::Error Load(std::string_view library) = 0;
  // Finds `procedure` in the loaded `library`.
  virtual base::Error Find(std::string_view library, std::string_view procedure) = 0;
};

// Binds the key-storage and certificate-store procedures in their fixed order. The first
// failure reads "Failed to load <library>: <reason>" or
// "Failed to find <procedure> procedure in <library>: <reason>".
base::Error BindPlatformLibraries(LibraryLoader& loader);

// Builds the library's tables and, with a loader, binds the platform libraries. A binding
// failure is written to `err` as one line and gives status 2; success gives 0.
int SetUpLibrary(LibraryLoader* loader, std::ostream& err);

// This platform's loader: the system's library loader on Windows (its errors are the system's
// messages); none elsewhere.
std::unique_ptr<LibraryLoader> PlatformLoader();

// SetUpLibrary with PlatformLoader(); ends the process with status 2 on failure, through the
// process's exit path.
void Init();

}  // namespace attestation
