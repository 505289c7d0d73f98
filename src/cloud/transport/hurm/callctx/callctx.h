// callctx: extra request headers and telemetry values that a caller attaches to a call's
// context, for the layers below to pick up.
//
// Headers are a map from name (exactly as given: no case folding) to values in the order added;
// SetHeaders derives a context with a copy of the map it finds, so a context never shares its
// map with one derived from it. Telemetry values are texts under names ("resend_count",
// "rpc_method", "url_template", "resource_name").
//
// Contexts and the maps they carry never change once made: read them from any thread.
#pragma once

#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"

namespace cloud::transport::hurm::callctx {

using Headers = std::map<std::string, std::vector<std::string>>;

// A context whose header map is a copy of `ctx`'s (empty when it has none) with each value of
// the pairs (key, value, key, value, ...) appended to the list of its key. `ctx` and its map are
// left as they are.
// REQUIRES: an even number of texts; an odd one ends the process (Panic) with
// "callctx: an even number of key value pairs must be provided, got <n>".
base::ContextPtr SetHeaders(base::ContextPtr ctx, std::span<const std::string_view> keyval);
base::ContextPtr SetHeaders(base::ContextPtr ctx, std::span<const std::string> keyval);
base::ContextPtr SetHeaders(base::ContextPtr ctx, std::initializer_list<std::string_view> keyval);

// The header map of `ctx`, or null when none was set. Request senders copy every value of every
// key into the outgoing request.
std::shared_ptr<const Headers> HeadersFromContext(const base::ContextPtr& ctx);

// A context that carries each value of the pairs (name, value, ...) under its telemetry name; a
// later pair with the same name hides an earlier one.
// REQUIRES: an even number of texts (as SetHeaders).
base::ContextPtr WithTelemetryContext(base::ContextPtr ctx, std::span<const std::string_view> keyval);
base::ContextPtr WithTelemetryContext(base::ContextPtr ctx, std::initializer_list<std::string_view> keyval);

// The text stored under the telemetry name `name`, if any.
std::optional<std::string> TelemetryFromContext(const base::ContextPtr& ctx, std::string_view name);

}  // namespace cloud::transport::hurm::callctx
