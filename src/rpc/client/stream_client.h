// The client side of a bidirectional stream: the stream of a client call, whose first frame is
// the call's request and whose later frames are the call's stream messages on the backend the
// request went to; and Client::NewStream (client.h), which opens one as a stub does.
//
// The client call path takes the call into use for its stream description (its request header
// built, the call started), makes the stream here and waits for the call's responses on a task of
// its own, handing each to the stream's receive path; when the call has ended, that task
// finishes it. Any thread.
#pragma once

#include <functional>
#include <memory>

#include "base/status/status.h"
#include "rpc/call/call_option.h"

namespace rpc::observability::interceptors::intercept {
class Params;
}  // namespace rpc::observability::interceptors::intercept

namespace rpc {

class Call;
class ClientConn;
class StreamDesc;
class streamImpl;

// Sends the call's request (the stream's first frame is in its header's stream_header and its
// payload in marshaled_args) and answers once the request is written, with the status the send
// failed with or a null one; the call's wait goes on elsewhere.
using streamCallStart = std::function<base::status::Status()>;

// The stream of the client call `call` of `sd`, configured from the description; the call's
// bidi_stream and bidi_streaming are set. Its first frame starts the call through `start`; the
// later ones are written as STREAM_MESSAGE frames with the call's id on the call's backend, whose
// estimate also sizes an automatic window. A stream released before its first frame went out
// runs `unsent` (when given) as it goes.
std::shared_ptr<streamImpl> newClientStream(std::shared_ptr<Call> call, const StreamDesc& sd, streamCallStart start,
                                            std::function<void()> unsent = nullptr);

// The send step of a client stream call for the call path's wait: the first send is `send`; a
// resend goes out only while the stream allows a retry (streamImpl::retryAllowed), with the
// first frame's returned tokens cleared unless rpc_stream_disable_override_first_msg_token is
// on; otherwise it answers RPC ERROR "stream not retried: " and the call's status, a final
// status that ends the call.
streamCallStart streamSendStep(std::shared_ptr<Call> call, std::weak_ptr<const streamImpl> stream,
                               streamCallStart send);

// Opens the stream of the client call `call` of `sd` on `cc`, which the call path has taken into
// use with `options` and started (callClientInit, startUsing, initReq, watchParentDone,
// startRPC): the stream's first frame sends the call, and a task of its own waits for the
// call's events (sendAndWait, with handleResponse handing each response to the stream and
// streamSendStep guarding resends) until the call ends; a call that ended without error while
// its stream was aborted takes the abort's status. The stream is then told how the call ended
// (streamImpl::callEnded), its sender's last frames go out, the call leaves its backend and is
// finished (finishUsing with `options`, then the receive hooks, which cannot fail it).
// A stream released before its first frame went out finishes its call with CANCELLED "stream
// closed before its call".
std::shared_ptr<streamImpl> openClientStream(std::shared_ptr<Call> call, std::shared_ptr<ClientConn> cc,
                                             const StreamDesc& sd,
                                             const observability::interceptors::intercept::Params& params,
                                             CallOptions options);

}  // namespace rpc
