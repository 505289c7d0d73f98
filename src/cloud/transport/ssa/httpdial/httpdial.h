// The HTTP transport of a dial function of NewSSADialTLSContextFunc (ssa.h): requests go out
// over connections whose TLS the secure session agent sets up, through libcurl's TLS-context
// hook, and the dial function's fallback sends them to its server with its own TLS settings.
//
// Each request runs the dial function once: the function decides how often the request is
// attempted (only again when nothing of it went out) and whether the fallback takes it.
// Connections made through the agent are pooled and reused like any others. A request whose
// body cannot be read again (no get_body) is not sent a second time. Any thread.
#pragma once

#include <memory>

#include "cloud/platform/http/round_tripper.h"
#include "cloud/platform/http/transport.h"
#include "cloud/transport/ssa/ssa.h"

namespace cloud::transport::ssa::httpdial {

// A transport over `options` (its own pool) whose connections `dial` sets up; each fallback
// request gets a transport of its own, with `options` and the fallback dialer's trust and
// certificate.
std::shared_ptr<platform::http::RoundTripper> NewTransport(DialTLSContextFunc dial,
                                                           platform::http::TransportOptions options);

}  // namespace cloud::transport::ssa::httpdial
