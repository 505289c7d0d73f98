// The interceptor steps of a client call: the hooks that see the call at its start, as its
// request is sent and once its response has been received, each able to make the call fail.
//
// A step does nothing when neither the process nor the call's channel registers a hook of its
// kind. The steps run on the call path's task; the start and receive steps take the call's lock
// only to store an injected failure, the send step reads the call unlocked while it is written.
#pragma once

#include <memory>

#include "base/error.h"
#include "base/status/status.h"
#include "rpc/rpctypes/rpctypes.h"
#include "rpc/observability/interceptors/intercept/intercept.h"

namespace debug::talvex {
class Handle;
}  // namespace debug::talvex
namespace google::protobuf {
class Message;
}  // namespace google::protobuf
namespace proto2::bridge {
class MessageSet;
}  // namespace proto2::bridge

namespace rpc {

class Call;
class conn;

// What the receive hooks are shown of a finished call (finishUsing builds it): the call's facts
// and what it held when it finished. It owns the request and the reply taken off the call, so
// that they outlive the call's release of its data.
struct receiveData {
  std::unique_ptr<google::protobuf::Message> request;
  std::shared_ptr<proto2::bridge::MessageSet> reqExt;
  std::shared_ptr<proto2::bridge::MessageSet> encryptedReqExt;
  std::unique_ptr<google::protobuf::Message> reply;
  std::shared_ptr<proto2::bridge::MessageSet> respExt;
  rpctypes::CallInfo info;
  std::shared_ptr<const debug::talvex::Handle> talvex;
  base::status::Status status;
  observability::interceptors::intercept::SharedAttachmentPtr attachment;
  // The response the caller is to get: the reply, unless a receive hook replaced it.
  google::protobuf::Message* resp = nullptr;
};

// The start hooks: they see the request, may fill the call's request extensions and may inject
// a failure, which becomes the call's status (handleInjectedError). Makes the call's shared
// attachment. The injected error, or none.
base::Error interceptClientStart(Call& call, const observability::interceptors::intercept::Params& params);

// The send hooks for the call about to be written on `c`: a failure they ask for as a status (the
// error's own status, else code 2 with its text); none otherwise.
base::status::Status interceptClientSend(Call& call, conn& c,
                                         const observability::interceptors::intercept::Params& params);

// The receive hooks over `data`; they always run. Their failure is applied to the call (and
// returned) only on a call that is not bidirectional and has no error yet. `data.resp` follows a
// hook's replacement of the response.
base::Error interceptClientReceive(Call& call, receiveData& data,
                                   const observability::interceptors::intercept::Params& params);

// Stores an injected failure as the call's status: the error's own status when it carries one,
// else code 2 with its text. The status as an error; none when its code is 0. Takes the lock.
base::Error handleInjectedError(Call& call, const base::Error& err);

}  // namespace rpc
