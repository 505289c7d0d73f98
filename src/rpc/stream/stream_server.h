// The server side of a bidirectional stream: the stream of a server call, whose frames go out as
// the call's stream responses, and the abort of that stream when the call is cancelled.
//
// A server (or the test server's dispatch) makes the stream when a stream method's request
// arrives, hands the call's frames to recvIncoming, and calls setServerReady once its handler
// takes the stream. Any thread.
#pragma once

#include <memory>

namespace rpc {

class Call;
class StreamDesc;
class streamImpl;

// The stream of the server call `call` of `sd`, configured from the description; the call's
// bidi_stream and bidi_streaming are set. Its frames are sent through sendResponse with their
// stream header; automatic windows follow the call's connection. `call` must outlive the
// stream.
std::shared_ptr<streamImpl> newServerStream(Call& call, const StreamDesc& sd);

}  // namespace rpc
