// handleResponse: one response frame of a client call, as its waiting task takes it from the
// call's event queue. It finishes the frame's read (verification, decryption, decompression),
// checks that the response is protected as the call asked, takes the server's status and
// timings, and decodes the payload: into the reply of a unary call, into a new message pushed
// on the stream queue of a server-streaming call, or hands the frame to the stream of a
// bidirectional call. Then the per-call hooks see it.
//
// Runs on the call's waiting task, or for a bidirectional stream on the connection's reader
// while that task waits (sendAndWait); takes the call's lock, and the backend's read lock only
// briefly, so that the backend may close meanwhile.
#pragma once

namespace rpc {

class Call;
class netAddrConn;
struct callEvent;

// Handles `ev` (kind 1, from `nc`, the call's backend). Whether the call keeps waiting for more
// events: true after a response of a server-streaming call that is not its last, after a
// message of a bidirectional stream that is still open, and when the response was dropped (the
// backend is closing, or the frame could not be finished, which closes the backend: the call
// then waits for the close's error event, and the frame counts as received, so that the call is
// not sent again). The frame's message goes back to its pool on every way out, unless a stream
// takes it over.
bool handleResponse(Call& call, netAddrConn& nc, callEvent& ev);

}  // namespace rpc
