// Start-up of the HTTP layer.
//
// Init, called by halvane::Start, only ignores SIGPIPE (Windows has none), so that a write to a
// connection the peer has closed (inside OpenSSL, say) is an error value, never the end of the
// process; it touches neither libcurl nor OpenSSL, so a run that makes no HTTP request pays
// nothing for them.
// InitTransfers sets up libcurl's global state (and through it OpenSSL's TLS library) and is
// called by the first Transport, so tests need not call either.
// Both are safe to call more than once, from any thread.
#pragma once

namespace cloud::platform::http {

void Init();

// Init, then libcurl's global state, once per process.
void InitTransfers();

}  // namespace cloud::platform::http
