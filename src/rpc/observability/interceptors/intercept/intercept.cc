/*
 * Gathers the hooks for a point of a client call, runs them, and turns their answers into at most
 * one Action. The Get functions copy the process-wide list and append the channel's; the Hand
 * functions pass that list to one shared template, which records the chosen Action in the call's
 * attachment before waiting out its delay. The points differ in the slot they fill and in what a
 * wait cut short gives back. The call-data setters, which hooks use to change their call, are here
 * too.
 */
#include "rpc/observability/interceptors/intercept/intercept.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include "base/format.h"
#include "base/status/proto/message_set.pb.h"
#include "rpc/rpcstatus/rpcstatus.h"

namespace rpc::observability::interceptors::intercept {

namespace {

ProcessHooks& processHooks() {
  // Allocated once and never deleted, so the lists stay usable while other static objects are
  // destroyed at exit.
  static auto* hooks = new ProcessHooks();
  return *hooks;
}

// The process-wide hooks, then the channel's; the process-wide list alone when the channel adds
// none.
template <class Hook>
std::vector<Hook> merged(const std::vector<Hook>& process, const std::vector<Hook>* channel) {
  if (channel == nullptr || channel->empty()) return process;
  std::vector<Hook> out;
  out.reserve(process.size() + channel->size());
  out.insert(out.end(), process.begin(), process.end());
  out.insert(out.end(), channel->begin(), channel->end());
  return out;
}

std::vector<debug::talvex::Tag> tagsOf(const std::shared_ptr<const debug::talvex::Handle>& talvex) {
  return talvex ? talvex->Tags() : std::vector<debug::talvex::Tag>{};
}

// Waits `d` on `ctx` (a call without a context waits on the real clock): the context's error
// when it ends first, else none.
base::Error executeDelay(const base::ContextPtr& ctx, base::Duration d) {
  return (ctx ? ctx : base::Background())->Wait(d);
}

// The receive point's failure for a delay that its context cut short.
ActionPtr contextAction(const base::Error& err) {
  namespace rs = rpcstatus;
  base::status::Status st;
  if (base::Is(err, base::kErrCanceled)) {
    st = base::status::Status(rs::RPCSpace(), rs::kCancelled, err.message());
  } else if (base::Is(err, base::kErrDeadlineExceeded)) {
    st = base::status::Status(rs::RPCSpace(), rs::kDeadlineExceeded, err.message());
  } else {
    st = base::status::Status(rs::RPCSpace(), rs::kClientError, base::Sprintf("unexpected Context.Err(): %v", err));
  }
  // The delay is zero because the waiting is already over; the caller only has the error left to
  // act on.
  return std::make_shared<const Action>(st.Err(), base::Duration{0});
}

}  // namespace

// A named struct outside the unnamed namespace, because SharedAttachment befriends it by this
// name. That friendship lets the member pointers below name the private slots, and run writes
// through whichever one it is given.
struct runner {
  // Runs every hook; stores and returns the first Action, waited out as HandClient* say.
  template <class Data, class Hook>
  static ActionPtr run(const Params& params, Data& data, const std::vector<Hook>& hooks,
                       ActionPtr SharedAttachment::*slot, bool failOnContext) {
    ActionPtr chosen;
    for (const Hook& hook : hooks) {
      ActionPtr a = hook(params, data);
      // Keeps looping after a choice, since later hooks may only be watching. Hooks giving null,
      // a, b choose a; b is dropped along with its delay.
      if (!chosen && a) chosen = std::move(a);
    }
    // Stored before the wait, so the attachment keeps the chosen Action even if the context ends
    // first. When no hook acted, this writes null over whatever the slot held.
    if (const SharedAttachmentPtr& attachment = data.GetSharedAttachment()) (*attachment).*slot = chosen;
    if (!chosen || chosen->GetProposeDelay() <= base::Duration::zero()) return chosen;
    if (base::Error err = executeDelay(params.GetContext(), chosen->GetProposeDelay())) {
      // With null, the caller sees no Action, so the chosen Action's own error is dropped as well.
      return failOnContext ? contextAction(err) : nullptr;
    }
    return chosen;
  }
  static constexpr auto kStart = &SharedAttachment::clientStartAction_;
  static constexpr auto kSend = &SharedAttachment::clientSendAction_;
  static constexpr auto kReceive = &SharedAttachment::clientReceiveAction_;
};

const std::any* SharedAttachment::GetAttr(const AttrKey* key) const {
  // The pointer returned below leads into the map. Adding other keys leaves it valid, but setting
  // the same key again replaces the value it points to.
  if (!customAttr_) return nullptr;
  auto it = customAttr_->find(key);
  return it == customAttr_->end() ? nullptr : &it->second;
}

void SharedAttachment::SetAttr(const AttrKey* key, std::any value) {
  if (key == nullptr) return;
  if (!customAttr_) customAttr_ = std::make_unique<std::map<const AttrKey*, std::any>>();
  (*customAttr_)[key] = std::move(value);
}

base::Error StartCallData::SetReqExt(const google::protobuf::FieldDescriptor* ext,
                                     const google::protobuf::Message& message) {
  // The null test must come first, as the others dereference `ext`. Types are compared by
  // descriptor address, so a message whose descriptor comes from another pool is refused even if
  // its type name matches.
  if (ext == nullptr || !ext->is_extension() ||
      ext->containing_type() != proto2::bridge::MessageSet::descriptor() ||
      ext->message_type() != message.GetDescriptor()) {
    return base::status::Error(3, base::Sprintf("intercept: extension %s does not hold a %s",
                                                ext ? ext->full_name() : std::string("<nil>"), message.GetTypeName()));
  }
  proto2::bridge::MessageSet* set = reqExt_->get();
  if (set != nullptr && set->GetReflection()->HasField(*set, ext)) {
    return base::status::Error(6, base::Sprintf("intercept: setting already-present extension %s on request",
                                                ext->full_name()));
  }
  // Made only after both checks have passed, so a refused call does not leave an empty set in the
  // slot.
  if (set == nullptr) {
    *reqExt_ = std::make_unique<proto2::bridge::MessageSet>();
    set = reqExt_->get();
  }
  set->GetReflection()->MutableMessage(set, ext)->CopyFrom(message);
  return {};
}

std::vector<debug::talvex::Tag> SendCallData::GetTalvexTag() const { return tagsOf(talvex_); }

base::Error SendCallData::SetRemotePeer(const rpctypes::Peer& peer) {
  if (remotePeer_) return base::Error("RemotePeer is already set, should only be set once");
  remotePeer_ = peer;
  return {};
}

std::vector<debug::talvex::Tag> ReceiveCallData::GetTalvexTag() const { return tagsOf(f_.talvex); }

std::vector<StartHook> GetClientStart(const Interceptor* ic) {
  return merged(processHooks().ClientStart, ic ? &ic->ClientStart : nullptr);
}
std::vector<SendHook> GetClientSend(const Interceptor* ic) {
  return merged(processHooks().ClientSend, ic ? &ic->ClientSend : nullptr);
}
std::vector<ReceiveHook> GetClientReceive(const Interceptor* ic) {
  return merged(processHooks().ClientReceive, ic ? &ic->ClientReceive : nullptr);
}

ActionPtr HandClientStart(const Params& params, StartCallData& data, const std::vector<StartHook>& hooks) {
  return runner::run(params, data, hooks, runner::kStart, false);
}
ActionPtr HandClientSend(const Params& params, SendCallData& data, const std::vector<SendHook>& hooks) {
  return runner::run(params, data, hooks, runner::kSend, false);
}
ActionPtr HandClientReceive(const Params& params, ReceiveCallData& data, const std::vector<ReceiveHook>& hooks) {
  return runner::run(params, data, hooks, runner::kReceive, true);
}

ProcessHooks SetProcessHooksForTest(ProcessHooks hooks) {
  // The move leaves the lists in an unspecified state until the next statement assigns the new
  // ones.
  ProcessHooks old = std::move(processHooks());
  processHooks() = std::move(hooks);
  return old;
}

}  // namespace rpc::observability::interceptors::intercept
