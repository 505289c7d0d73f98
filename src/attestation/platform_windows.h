// The Windows binding's loader (PlatformLoader) with the opening of each library handed in: the
// seam through which tests bind libraries that cannot be bound. Windows only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "attestation/platform.h"
#include "base/os/dynlib.h"
#include "base/result.h"

namespace attestation {

// Opens the library named `library` ("ncrypt.dll").
using LibraryOpener = std::function<base::Result<base::os::DynamicLibrary>(const std::string& library)>;

// The system's loader, opening each library through `open`; PlatformLoader opens them from the
// system folder (DynamicLibrary::Open). Its errors are the system's messages alone.
std::unique_ptr<LibraryLoader> SystemLoader(LibraryOpener open);

}  // namespace attestation
