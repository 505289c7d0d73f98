// Start-up of the HTTP layer: libcurl's global state, and SIGPIPE ignored so that a write to a
// connection the peer has closed (inside OpenSSL, say) is an error value, never the end of the
// process. Called by halvane::Start; also by the first Transport, so tests need not call it.
// Safe to call more than once, from any thread.
#pragma once

namespace cloud::platform::http {

void Init();

}  // namespace cloud::platform::http
