// PlainClient: an HTTP client for tests that talk to a loopback peer directly, with no proxy
// from the environment and the system's trusted CAs.
#pragma once

#include <memory>

#include "cloud/platform/http/client.h"

namespace cloud::testing {

// A new client over its own transport.
std::shared_ptr<const platform::http::Client> PlainClient();

}  // namespace cloud::testing
