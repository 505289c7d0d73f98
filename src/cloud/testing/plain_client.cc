/*
 * Builds an HTTP client over a transport of its own with a null proxy, so loopback requests go
 * direct.
 */
#include "cloud/testing/plain_client.h"

#include "cloud/platform/http/transport.h"

namespace cloud::testing {

std::shared_ptr<const platform::http::Client> PlainClient() {
  namespace http = platform::http;
  return std::make_shared<const http::Client>(std::make_shared<http::Transport>(http::TransportOptions{.proxy = nullptr}));
}

}  // namespace cloud::testing
