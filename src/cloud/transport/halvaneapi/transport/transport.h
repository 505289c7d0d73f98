// transport: request layers for the generated JSON API clients.
//
// APIKey authenticates requests with an API key in the "key" query parameter instead of a token.
// It is immutable once built; RoundTrip may be called from any number of threads at once.
#pragma once

#include <memory>
#include <string>

#include "cloud/platform/http/round_tripper.h"

namespace cloud::transport::halvaneapi::transport {

class APIKey final : public platform::http::RoundTripper {
 public:
  // A null `transport` sends through the platform's default transport.
  APIKey(std::string key, std::shared_ptr<platform::http::RoundTripper> transport = nullptr)
      : Key(std::move(key)), Transport(std::move(transport)) {}

  // Sends a copy of `req` whose query has "key" set to Key (replacing any "key" there, keeping
  // the other parameters); `req` itself is left as it was.
  base::Result<platform::http::Response> RoundTrip(const platform::http::Request& req) override;
  void CloseIdleConnections() override;

  const std::string Key;
  const std::shared_ptr<platform::http::RoundTripper> Transport;
};

}  // namespace cloud::transport::halvaneapi::transport
