// file: reading a whole file that the user's configuration names (certificate configurations,
// certificate-provider metadata). Pure functions; any thread.
#pragma once

#include <string>

#include "base/error.h"
#include "base/result.h"

namespace cloud::platform::file {

// The contents of the file at `path`. A failure is a base::PathError ("open <path>: ..." or
// "read <path>: ...") whose cause is the base::SystemError of the failed call.
base::Result<std::string> ReadFile(const std::string& path);

// True when `err`, as ReadFile reports it, says that the file does not exist.
bool IsNotExist(const base::Error& err);

}  // namespace cloud::platform::file
