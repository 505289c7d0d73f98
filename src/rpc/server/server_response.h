// The server layer of the in-house RPC (rpc/server/): the server's responses, the duplicate table
// and the machine owner. It uses the core, the wire, the call, the hooks and the connections.
//
// The server side's way out of a call: one response put on the call's connection
// (sendResponse), the intermediate messages of a legacy server-streaming handler
// (SendStreamResponse), and the end of a server call from outside its handler
// (cancelServerCall).
//
// sendResponse and SendStreamResponse run on the task that answers the call; cancelServerCall
// may run on any task while the handler runs. The call's mutex and its connection's mutex are
// taken one at a time, never nested.
#pragma once

#include <optional>
#include <utility>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/status/status.h"
#include "rpc/server/dup_suppress.h"
#include "rpc/wire/message.h"

namespace rpc {

class Call;
class StreamHeader;

// Writes one response of the server call `call` on its connection: the header with this
// process's server id, the call id, the privacy context and response extensions when the
// response ends the data (an error drops the admin-metadata extension), the stream fields of a
// streaming call, the protocol version on the connection's first response, the call's status
// and its timings; then the frame with `payload` when given, else the call's pay_value. A
// payload that does not encode is replaced by its failure status without payload.
//
// With a `dup` entry that is not Done, the entry is completed on every way out with the status
// the peer was sent and the payload bytes as written. Returns the message buffer, which the
// caller releases, and the write's status as error. Without a connection the call's status
// becomes SERVER_ERROR "RPC Call structure needs initialization", which is also returned.
std::pair<MessagePtr, base::Error> sendResponse(Call& call, const dupEntryPtr& dup,
                                                std::optional<base::ByteView> payload, base::Duration elapsed,
                                                bool final, const StreamHeader* streamHeader);

// Sends the call's pay_value as one intermediate message of a legacy server-streaming call:
// runs and clears the pre-response hook, sends with final false and then raises the call's
// sequence number. Warns "RPC stream Server response error: ..." about every failure but the
// closed connection's; returns the failure.
base::Error SendStreamResponse(Call& call);

// Ends a server call from outside its handler with `status`: the first cancel's status is
// stored and finishes the call's context; a later cancel does nothing. A call with an open
// bidirectional stream has it aborted through the installed stream aborter. A null status ends
// the process ("call.cancelServerCall: st==nil"); pass a code-0 status to cancel without error.
void cancelServerCall(Call& call, const base::status::Status& status);

// How cancelServerCall aborts a bidirectional stream; none is installed until streams exist.
class serverStreamAborter {
 public:
  virtual ~serverStreamAborter() = default;
  // Aborts `call`'s bidirectional stream with `err` (none for an OK status).
  virtual void abortStream(Call& call, const base::Error& err) = 0;
};
// Installs `aborter` (null: none) and returns the one it replaces. The object must outlive
// every later cancel. Any thread.
serverStreamAborter* setServerStreamAborter(serverStreamAborter* aborter);

}  // namespace rpc
