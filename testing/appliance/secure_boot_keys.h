// The appliance's Secure Boot certificates (platform key, key-exchange key and two signature
// database entries), self-signed P-256 certificates made with the openssl command-line tool.
//
// Called once at start-up, from one thread.
#pragma once

#include <string>

#include "base/result.h"
#include "testing/appliance/boot.h"

namespace appliance {

// Makes the certificates, leaving their files in `dir`.
base::Result<SecureBootDatabase> MakeSecureBootDatabase(const std::string& dir);

}  // namespace appliance
