// The loopback test kit of the cloud clients: real peers on this machine for every test that
// needs a token endpoint, a metadata server, an object store or a TLS peer. Nothing here talks to
// an address outside 127.0.0.0/8.
//
//   LoopbackServer  (loopback_server.h)  an in-process HTTP or HTTPS server (cpp-httplib) with
//                   scripted answers (Script, Handle), a record of every request (Requests) and
//                   of the connections they came on (Connections), and the hang, stall and cut
//                   modes of Reply; AwaitRequests lets a test act once a request has arrived.
//   SilentServer    a listener that accepts and never answers; ClosedPort a port that refuses.
//   PythonServer    (python_server.h)  runs a stdlib server of testing/cloud/ (echo_server.py,
//                   or a test's own built on peer.py), which logs each request as it came on the
//                   wire: raw target, header fields in order, body (Log).
//   GRPCPeer        (grpc_peer.h)  grpc_server.py, a grpcio server (plaintext, TLS, or TLS that
//                   requires a client certificate) answering every unary method OK or NOT_FOUND
//                   (with an ErrorInfo for ".../NotFoundInfo") and recording each call's
//                   metadata (Calls); CallUnary makes one call. Link `cloud_testing_grpc`.
//   TestCA          (local_ca.h)  a CA, a server certificate for 127.0.0.1/::1/localhost, a
//                   client certificate and an unrelated CA with its own server certificate, made
//                   by `openssl` once per test process.
//   StartNghttpd, StartSServer  (external_peers.h)  nghttpd for HTTP/2 and openssl s_server for
//                   client certificates, both with the TestCA server certificate.
//   StartSTSExchange  (sts_exchange.h)  sts_server.py scripted for one subject-token exchange
//                   of an external account file.
//   PlainClient     (plain_client.h)  an HTTP client with no proxy, for a loopback peer.
//   ScopedEnv       (scoped_env.h)  sets or removes an environment variable for a scope.
//   EndlessFifo     (endless_fifo.h)  a named pipe whose writer never stops.
//
// A typical test:
//   cloud::testing::LoopbackServer server;
//   server.Script({{.status = 503}, {.body = "{\"ok\":true}"}});
//   http::Transport transport({.proxy = nullptr});
//   auto resp = transport.RoundTrip(http::NewRequest(ctx, "GET", server.URL("/x")).value());
//   EXPECT_EQ(server.Requests().size(), 1u);
//
// Link the test sources with `cloud_testing` (halvane_test(cloud ... DEPS cloud_testing)).
#pragma once

#include "cloud/testing/endless_fifo.h"
#include "cloud/testing/external_peers.h"
#include "cloud/testing/local_ca.h"
#include "cloud/testing/loopback_server.h"
#include "cloud/testing/plain_client.h"
#include "cloud/testing/python_server.h"
#include "cloud/testing/scoped_env.h"
#include "cloud/testing/sts_exchange.h"
