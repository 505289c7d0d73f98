// intercept: hooks that code outside the RPC runtime sets to watch and steer client calls when a
// call starts, when its request is sent and when its response has been received (and hooks that
// wrap streams).
//
// A hook sees the call's Params and the call data of its point and may return an Action: an
// error the call is to fail with, a delay the call is to wait first, or both. Hooks come from
// the process-wide lists and from the Interceptor of the client channel; the call path asks for
// a point's hooks (GetClientStart, ...) and runs them (HandClientStart, ...):
//
//   auto hooks = intercept::GetClientSend(channel.interceptor());
//   if (!hooks.empty()) {
//     intercept::SendCallData data(request, reqExt, traceID, qos, talvex, attachment);
//     if (auto action = intercept::HandClientSend(params, data, hooks)) return action->GetError();
//   }
//
// Hooks run on the calling thread of the call path, one point at a time per call. The call data
// and the shared attachment belong to their call and are not locked. The process-wide lists are
// filled before any call and read without a lock.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/status/status.h"
#include "debug/talvex/talvex.h"
#include "host/netqos/netqos.h"
#include "rpc/rpctypes/rpctypes.h"
#include "security/securitystats/securitystats.h"

namespace google::protobuf {
class FieldDescriptor;
class Message;
}  // namespace google::protobuf
namespace proto2::bridge {
class MessageSet;
}  // namespace proto2::bridge

namespace rpc::observability::interceptors::intercept {

struct runner;

// What a hook asks of its call: fail with the error (when set), after waiting the delay (when
// not 0).
class Action {
 public:
  Action(base::Error error, base::Duration proposeDelay) : error_(std::move(error)), pDelay_(proposeDelay) {}
  const base::Error& GetError() const { return error_; }
  base::Duration GetProposeDelay() const { return pDelay_; }

 private:
  base::Error error_;
  base::Duration pDelay_{0};
};
// An Action, or null for none.
using ActionPtr = std::shared_ptr<const Action>;

// One client call, as the call path describes it before the start hooks. The texts are views:
// of the call's own texts, of its method's description and of its channel's address, which
// stay unchanged while the call runs. A Params (or a copy of it) must not outlive the call, its
// channel and the description.
class Params {
 public:
  Params(std::uint64_t callID, std::string_view packageName, std::string_view service, std::string_view method,
         bool bidiStreaming, base::ContextPtr context, std::string_view dialAddr)
      : callID_(callID),
        packageName_(packageName),
        service_(service),
        method_(method),
        bidiStreaming_(bidiStreaming),
        context_(std::move(context)),
        dialAddr_(dialAddr) {}

  std::uint64_t GetCallID() const { return callID_; }
  // The protocol-buffer package of the method's description; empty when it has none.
  std::string_view GetPackageName() const { return packageName_; }
  std::string_view GetService() const { return service_; }
  std::string_view GetMethod() const { return method_; }
  bool GetBidiStreaming() const { return bidiStreaming_; }
  const base::ContextPtr& GetContext() const { return context_; }
  // The channel's target address.
  std::string_view GetDialAddr() const { return dialAddr_; }

 private:
  std::uint64_t callID_;
  std::string_view packageName_;
  std::string_view service_;
  std::string_view method_;
  bool bidiStreaming_;
  base::ContextPtr context_;
  std::string_view dialAddr_;
};

// A key of a call's custom attributes. Keys are told apart by identity (address), never by
// label: declare one per use at namespace scope.
struct AttrKey {
  std::string key;  // a label for people reading the code
};

// What the hooks of one call share: the Action chosen at each point and custom attributes.
class SharedAttachment {
 public:
  const ActionPtr& GetClientStartAction() const { return clientStartAction_; }
  const ActionPtr& GetClientSendAction() const { return clientSendAction_; }
  const ActionPtr& GetClientReceiveAction() const { return clientReceiveAction_; }
  // The value stored under `key`, or null when there is none.
  const std::any* GetAttr(const AttrKey* key) const;
  // Stores `value` under `key`, replacing an earlier one; a null key is ignored.
  void SetAttr(const AttrKey* key, std::any value);

 private:
  friend struct runner;  // stores the chosen Actions
  ActionPtr clientStartAction_;
  ActionPtr clientSendAction_;
  ActionPtr clientReceiveAction_;
  std::unique_ptr<std::map<const AttrKey*, std::any>> customAttr_;  // absent until the first SetAttr
};
using SharedAttachmentPtr = std::shared_ptr<SharedAttachment>;

// The start point: the request and the call's request-extensions slot, which hooks may fill.
class StartCallData {
 public:
  // REQUIRES: `reqExt` (the call's slot) outlives this object.
  StartCallData(const google::protobuf::Message* request, std::unique_ptr<proto2::bridge::MessageSet>* reqExt,
                SharedAttachmentPtr sharedAttachment,
                std::function<void(security::securitystats::Stats&)> fillSecurityStats = nullptr)
      : request_(request),
        reqExt_(reqExt),
        sharedAttachment_(std::move(sharedAttachment)),
        FillSecurityStats(std::move(fillSecurityStats)) {}

  const google::protobuf::Message* GetRequest() const { return request_; }
  // The slot's current content (null when empty).
  const proto2::bridge::MessageSet* GetReqExt() const { return reqExt_->get(); }
  const SharedAttachmentPtr& GetSharedAttachment() const { return sharedAttachment_; }
  // Sets the extension `ext` of the request extensions to `message`, making the set first when
  // the slot is empty. Fails, changing nothing, with canonical code 6 (already exists) when the
  // set already has that extension, and when `message` is not of the extension's type.
  base::Error SetReqExt(const google::protobuf::FieldDescriptor* ext, const google::protobuf::Message& message);

 private:
  const google::protobuf::Message* request_;
  std::unique_ptr<proto2::bridge::MessageSet>* reqExt_;
  SharedAttachmentPtr sharedAttachment_;

 public:
  // Fills a security-statistics record from the call; present only when the call keeps them.
  std::function<void(security::securitystats::Stats&)> FillSecurityStats;
};

// The send point.
class SendCallData {
 public:
  SendCallData(const google::protobuf::Message* request, const proto2::bridge::MessageSet* reqExt,
               std::uint64_t traceID, host::netqos::Class qos, std::shared_ptr<const debug::talvex::Handle> talvex,
               SharedAttachmentPtr sharedAttachment)
      : request_(request),
        reqExt_(reqExt),
        traceID_(traceID),
        qos_(qos),
        talvex_(std::move(talvex)),
        sharedAttachment_(std::move(sharedAttachment)) {}

  const google::protobuf::Message* GetRequest() const { return request_; }
  const proto2::bridge::MessageSet* GetReqExt() const { return reqExt_; }
  std::uint64_t GetTraceID() const { return traceID_; }
  host::netqos::Class GetQOS() const { return qos_; }
  // The peer, once set.
  const std::optional<rpctypes::Peer>& GetRemotePeer() const { return remotePeer_; }
  // The stats tags of the call; empty without a handle.
  std::vector<debug::talvex::Tag> GetTalvexTag() const;
  const SharedAttachmentPtr& GetSharedAttachment() const { return sharedAttachment_; }
  // Stores the peer; a second call fails with "RemotePeer is already set, should only be set
  // once" and keeps the first.
  base::Error SetRemotePeer(const rpctypes::Peer& peer);

 private:
  const google::protobuf::Message* request_;
  const proto2::bridge::MessageSet* reqExt_;
  std::uint64_t traceID_;
  host::netqos::Class qos_;
  std::optional<rpctypes::Peer> remotePeer_;
  std::shared_ptr<const debug::talvex::Handle> talvex_;
  SharedAttachmentPtr sharedAttachment_;
};

// The receive point.
class ReceiveCallData {
 public:
  struct Fields {
    const google::protobuf::Message* request = nullptr;
    const proto2::bridge::MessageSet* reqExt = nullptr;
    const proto2::bridge::MessageSet* encryptedReqExt = nullptr;
    google::protobuf::Message* resp = nullptr;
    const proto2::bridge::MessageSet* respExt = nullptr;
    const rpctypes::CallInfo* callInfo = nullptr;
    std::shared_ptr<const debug::talvex::Handle> talvex;
    base::status::Status status;
  };
  ReceiveCallData(Fields fields, SharedAttachmentPtr sharedAttachment)
      : f_(std::move(fields)), sharedAttachment_(std::move(sharedAttachment)) {}

  const google::protobuf::Message* GetRequest() const { return f_.request; }
  const proto2::bridge::MessageSet* GetReqExt() const { return f_.reqExt; }
  const proto2::bridge::MessageSet* EncryptedReqExt() const { return f_.encryptedReqExt; }
  google::protobuf::Message* GetResp() const { return f_.resp; }
  const proto2::bridge::MessageSet* GetRespExt() const { return f_.respExt; }
  const rpctypes::CallInfo* GetCallInfo() const { return f_.callInfo; }
  std::vector<debug::talvex::Tag> GetTalvexTag() const;
  const base::status::Status& GetStatus() const { return f_.status; }
  const SharedAttachmentPtr& GetSharedAttachment() const { return sharedAttachment_; }
  // Replaces the response message the call hands back.
  void SetRespMessage(google::protobuf::Message* message) { f_.resp = message; }

 private:
  Fields f_;
  SharedAttachmentPtr sharedAttachment_;
};

// A stream about to be handed to the caller.
class StreamCallData {
 public:
  StreamCallData(std::shared_ptr<rpctypes::Stream> stream, SharedAttachmentPtr sharedAttachment)
      : stream_(std::move(stream)), sharedAttachment_(std::move(sharedAttachment)) {}
  const std::shared_ptr<rpctypes::Stream>& GetStream() const { return stream_; }
  const SharedAttachmentPtr& GetSharedAttachment() const { return sharedAttachment_; }

 private:
  std::shared_ptr<rpctypes::Stream> stream_;
  SharedAttachmentPtr sharedAttachment_;
};

using StartHook = std::function<ActionPtr(const Params&, StartCallData&)>;
using SendHook = std::function<ActionPtr(const Params&, SendCallData&)>;
using ReceiveHook = std::function<ActionPtr(const Params&, ReceiveCallData&)>;
// Gives the stream the caller gets (the one given, or a wrapper of it).
using StreamHook = std::function<std::shared_ptr<rpctypes::Stream>(const Params&, StreamCallData&)>;

// The hooks of one client channel, set by the channel's owner.
struct Interceptor {
  std::vector<StartHook> ClientStart;
  std::vector<SendHook> ClientSend;
  std::vector<ReceiveHook> ClientReceive;
  std::vector<StreamHook> ClientStream;
};

// The hooks of a point for a channel with `interceptor` (may be null): the process-wide hooks,
// then the channel's.
std::vector<StartHook> GetClientStart(const Interceptor* interceptor);
std::vector<SendHook> GetClientSend(const Interceptor* interceptor);
std::vector<ReceiveHook> GetClientReceive(const Interceptor* interceptor);

// Runs every hook of `hooks` in order; the first Action one returns is chosen and stored in the
// shared attachment. An Action with a delay is waited out on the call's context (its clock):
// when the context ends first, start and send give no Action (the chosen one stays stored) and
// receive gives a new Action failing with an RPC status (code 6 when cancelled, 4 past the
// deadline, else 2), otherwise the chosen Action is given.
ActionPtr HandClientStart(const Params& params, StartCallData& data, const std::vector<StartHook>& hooks);
ActionPtr HandClientSend(const Params& params, SendCallData& data, const std::vector<SendHook>& hooks);
ActionPtr HandClientReceive(const Params& params, ReceiveCallData& data, const std::vector<ReceiveHook>& hooks);

// Replaces the process-wide lists and returns the old ones; for tests, while no call runs.
struct ProcessHooks {
  std::vector<StartHook> ClientStart;
  std::vector<SendHook> ClientSend;
  std::vector<ReceiveHook> ClientReceive;
};
ProcessHooks SetProcessHooksForTest(ProcessHooks hooks);

}  // namespace rpc::observability::interceptors::intercept
