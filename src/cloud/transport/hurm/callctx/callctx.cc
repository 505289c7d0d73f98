/*
 * Derives contexts that carry a header map and a telemetry map, each held as a shared pointer to a
 * const map under its own key. A setter finds the nearest map, copies it, changes the copy and
 * wraps the context with it, so holders of the earlier context see no change. Header values are
 * appended to the list of their name, while telemetry values overwrite. The overloads differ only
 * in how the pairs are passed.
 */
#include "cloud/transport/hurm/callctx/callctx.h"

#include <any>
#include <utility>

#include "base/format.h"
#include "base/panic.h"

namespace cloud::transport::hurm::callctx {
namespace {

// The context keys: the header map, and the map of telemetry values (each derivation carries a
// copy of the nearest one with its own values added).
using Telemetry = std::map<std::string, std::string, std::less<>>;
// A context is given the address of one of these constants as the key, so setter and getter must
// name the same object.
struct Key {
  const char* what;
};
constexpr Key kHeadersKey{"callctx headers"};
constexpr Key kTelemetryKey{"callctx telemetry"};

void RequireEven(std::size_t n) {
  if (n % 2 != 0) {
    base::Panic(base::Sprintf("callctx: an even number of key value pairs must be provided, got %d", n));
  }
}

template <class Text>
base::ContextPtr SetHeadersOf(base::ContextPtr ctx, std::span<const Text> keyval) {
  RequireEven(keyval.size());
  // cloneHeaders: the lists are copied with the map, so appending never touches the original.
  std::shared_ptr<const Headers> existing = HeadersFromContext(ctx);
  // A new map is made even when there are no pairs, so the derived context then answers with an
  // empty map instead of null.
  auto headers = existing ? std::make_shared<Headers>(*existing) : std::make_shared<Headers>();
  for (std::size_t i = 0; i < keyval.size(); i += 2) {
    (*headers)[std::string(keyval[i])].emplace_back(keyval[i + 1]);
  }
  // The conversion to a pointer to const matters: std::any_cast needs the exact stored type, and
  // HeadersFromContext asks for this one.
  return base::WithValue(std::move(ctx), &kHeadersKey, std::shared_ptr<const Headers>(std::move(headers)));
}

std::shared_ptr<const Telemetry> TelemetryOf(const base::ContextPtr& ctx) {
  const std::any* v = ctx->Value(&kTelemetryKey);
  return v ? std::any_cast<std::shared_ptr<const Telemetry>>(*v) : nullptr;
}

}  // namespace

base::ContextPtr SetHeaders(base::ContextPtr ctx, std::span<const std::string_view> keyval) {
  return SetHeadersOf(std::move(ctx), keyval);
}
base::ContextPtr SetHeaders(base::ContextPtr ctx, std::span<const std::string> keyval) {
  return SetHeadersOf(std::move(ctx), keyval);
}
base::ContextPtr SetHeaders(base::ContextPtr ctx, std::initializer_list<std::string_view> keyval) {
  // The span points into the caller's list, which outlives this call. The texts are copied into
  // the map, so no view is kept.
  return SetHeadersOf(std::move(ctx), std::span<const std::string_view>(keyval.begin(), keyval.size()));
}

std::shared_ptr<const Headers> HeadersFromContext(const base::ContextPtr& ctx) {
  const std::any* v = ctx->Value(&kHeadersKey);
  return v ? std::any_cast<std::shared_ptr<const Headers>>(*v) : nullptr;
}

base::ContextPtr WithTelemetryContext(base::ContextPtr ctx, std::span<const std::string_view> keyval) {
  RequireEven(keyval.size());
  // With no pairs the same context comes back without a new link, unlike in SetHeaders.
  if (keyval.empty()) return ctx;
  std::shared_ptr<const Telemetry> existing = TelemetryOf(ctx);
  auto values = existing ? std::make_shared<Telemetry>(*existing) : std::make_shared<Telemetry>();
  for (std::size_t i = 0; i < keyval.size(); i += 2) {
    (*values)[std::string(keyval[i])] = std::string(keyval[i + 1]);
  }
  return base::WithValue(std::move(ctx), &kTelemetryKey, std::shared_ptr<const Telemetry>(std::move(values)));
}
base::ContextPtr WithTelemetryContext(base::ContextPtr ctx, std::initializer_list<std::string_view> keyval) {
  return WithTelemetryContext(std::move(ctx), std::span<const std::string_view>(keyval.begin(), keyval.size()));
}

std::optional<std::string> TelemetryFromContext(const base::ContextPtr& ctx, std::string_view name) {
  std::shared_ptr<const Telemetry> values = TelemetryOf(ctx);
  if (!values) return std::nullopt;
  // The map's transparent comparison (std::less<>) lets find take the string_view without building
  // a string.
  auto it = values->find(name);
  if (it == values->end()) return std::nullopt;
  return it->second;
}

}  // namespace cloud::transport::hurm::callctx
