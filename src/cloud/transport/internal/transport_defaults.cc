/*
 * Supplies starting options for HTTP transports, taken from a process-wide override when one is
 * set and otherwise from the default transport, and passes an HTTP client along inside a context
 * as a weak pointer.
 */
#include "cloud/transport/internal/transport_defaults.h"

#include <atomic>
#include <utility>

namespace cloud::transport::internal {
namespace http = platform::http;

namespace {

std::atomic<std::shared_ptr<const http::TransportOptions>>& Override() {
  // Never deleted, so it stays usable while other static objects are being destroyed.
  static auto* const o = new std::atomic<std::shared_ptr<const http::TransportOptions>>();
  return *o;
}

// Only the address serves as the context key; the value is never read.
const int kHTTPClientKey = 0;

}  // namespace

base::ContextPtr WithHTTPClient(base::ContextPtr ctx, std::shared_ptr<const http::Client> client) {
  return base::WithValue(std::move(ctx), &kHTTPClientKey, std::weak_ptr<const http::Client>(client));
}

std::shared_ptr<const http::Client> HTTPClientFromContext(const base::ContextPtr& ctx) {
  if (!ctx) return nullptr;
  const std::any* v = ctx->Value(&kHTTPClientKey);
  if (v == nullptr) return nullptr;
  const auto* client = std::any_cast<std::weak_ptr<const http::Client>>(v);
  return client ? client->lock() : nullptr;
}

http::TransportOptions FallbackTransportOptions() {
  std::shared_ptr<const http::TransportOptions> o = Override().load();
  http::TransportOptions out = o ? *o : http::DefaultTransport()->options();
  // Set after the copy, so it also replaces the limit in an override's options.
  out.max_idle_conns_per_host = 100;
  return out;
}

ScopedTransportDefaults::ScopedTransportDefaults(http::TransportOptions options)
    : previous_(Override().exchange(std::make_shared<const http::TransportOptions>(std::move(options)))) {}

ScopedTransportDefaults::~ScopedTransportDefaults() { Override().store(std::move(previous_)); }

}  // namespace cloud::transport::internal
