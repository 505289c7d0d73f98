/*
 * Builds the request context owned by a call and answers lookups on it from the call itself, from
 * registered extractors or from the parent context. NewCallContext ties the context, its inbound
 * view and the cancellable view together and must run before finish, which calls the end function
 * stored there. Value keeps answers under the context's own mutex, while the inbound view reads
 * and changes the call under the call's mutex. finish records the final status first and then ends
 * the view, so whoever wakes up finds Err already set.
 */
#include "rpc/call/call_context.h"

#include <mutex>

#include <google/protobuf/message.h>

#include "base/flag/parse.h"
#include "base/format.h"
#include "base/log/log.h"
#include "base/status/proto/message_set.pb.h"
#include "debug/talvex/talvex.h"
#include "debug/trace/span.h"
#include "host/tracing/unixtime/unixtime.h"
#include "rpc/call/call.h"
#include "rpc/call/call_info.h"
#include "rpc/call/internal/context_values.h"
#include "rpc/legacyutil/legacyutil.h"
#include "rpc/rpcstatus/rpcstatus.h"

namespace rpc {
namespace {

// What a call that ends without a status of its own is finished with. It is only read (Err asks
// its code and space), so one record serves every call.
const base::status::Status& cancelledStatus() {
  // Allocated once and never deleted, so a call that finishes during process exit can still read
  // it.
  static const auto* status = new base::status::Status(rpcstatus::RPCSpace(), rpcstatus::kCancelled, "");
  return *status;
}

// The legacy stream type of the inbound view: 1 for a streaming call; for an open bidirectional
// stream whose description names a legacy result type, the type its descriptions give; else 0.
rpctypes::StreamType LegacyStreamTypeOf(const Call& c) {
  // Streaming is tested first, so a call with both streaming and an open bidi_stream answers 1.
  if (c.streaming) return 1;
  if (c.bidi_stream == nullptr || c.sd == nullptr || c.sd->legacy_result_type == nullptr) return 0;
  // Only the result type is known to be set here; a missing stream or mixed type is passed on as a
  // null descriptor.
  auto descriptor = [](const google::protobuf::Message* m) { return m != nullptr ? m->GetDescriptor() : nullptr; };
  return legacyutil::GetStreamType(descriptor(c.sd->legacy_stream_type), descriptor(c.sd->legacy_result_type),
                                   descriptor(c.sd->legacy_mixed_result_type));
}

// The view of one call that its context answers under kInboundCallKey.
class inboundCall final : public InboundCall {
 public:
  explicit inboundCall(Call* c) : c_(c) {}

  bool Encrypted() const override { return c_->encrypted; }
  const proto2::bridge::MessageSet* EncryptedReqExt() const override { return c_->encrypted_req_ext.get(); }
  std::pair<std::uint64_t, bool> ID() const override { return {c_->id, true}; }

  rpctypes::CallInfo Info() const override {
    // The mutex is not recursive, so a caller that already holds the call's mu must not ask for
    // Info.
    std::lock_guard lock(c_->mu);
    rpctypes::CallInfo info = callInfo(*c_);
    // A zero elapsed time means the call is still running, so the time so far is reported: started
    // at 10.00 s and asked at 10.25 s gives 250 ms. A call without a start time keeps zero.
    if (info.Elapsed == base::Duration::zero() && c_->start != base::TimePoint()) {
      const base::TimePoint now = c_->call_context ? c_->call_context->clock()->Now() : base::RealClock()->Now();
      info.Elapsed = now - c_->start;
    }
    info.ParentRequestID = c_->span.ParentID;
    info.Streaming = c_->streaming;
    info.LegacyStreamType = LegacyStreamTypeOf(*c_);
    // The server's report, the stream timings, the attempt flag and the channel's facts are
    // not the inbound view's.
    info.ServerStart = base::TimePoint();
    info.ServerElapsed = base::Duration::zero();
    info.ElapsedOnSend = info.ElapsedOnRecv = info.ElapsedOnCloseSend = base::Duration::zero();
    info.IsRequestAttempt = false;
    info.InsecureDialUserID = 0;
    info.IsLocal = false;
    info.IsSecurityProtocolEmpty = false;
    return info;
  }

  void LazyLog(debug::requestz::Value value, bool sensitive) const override { c_->LazyLog(std::move(value), sensitive); }
  std::pair<std::string, bool> LocalAddr() const override { return {c_->LocalAddr(), true}; }
  std::string Method() const override { return c_->Method(); }

  void ModifyRespExt(const std::function<void(proto2::bridge::MessageSet&)>& modify) const override {
    // `modify` runs with the call's mu held, so it must not use Info, TraceLine or ModifyRespExt
    // of the same call, which would wait for that lock forever.
    std::lock_guard lock(c_->mu);
    if (c_->resp_ext == nullptr) c_->resp_ext = std::make_shared<proto2::bridge::MessageSet>();
    modify(*c_->resp_ext);
  }

  std::string PackageName() const override {
    if (c_->req == nullptr || !c_->req->has_package_name()) return "";
    return c_->req->package_name();
  }
  std::pair<std::string, bool> RemoteAddr() const override { return {c_->remote_addr, true}; }
  rpctypes::Peer RemotePeer() const override { return c_->RemotePeer(); }
  const proto2::bridge::MessageSet* ReqExt() const override { return c_->req_ext.get(); }
  std::uint64_t SchedulingHash() const override { return c_->SchedulingHash(); }
  bool Signed() const override { return c_->Signed(); }
  std::string String() const override {
    // The id is padded to sixteen hex digits: 255 prints as #00000000000000ff.
    return base::Sprintf("rpc.InboundCall(%v, #%016x, inbound)", Method(), c_->id);
  }

 private:
  // The finished line goes in as an argument, not as the format, so a percent sign in it is not
  // interpreted a second time.
  void TraceLine(std::string line) const override { c_->Tracef("%s", line); }

  Call* const c_;
};

}  // namespace

InboundCall* Inbound(const base::ContextPtr& ctx) {
  if (ctx == nullptr) return nullptr;
  const std::any* value = ctx->Value(&kInboundCallKey);
  if (value == nullptr) return nullptr;
  // The pointer form of any_cast answers null on a type mismatch instead of throwing. The stored
  // type must be exactly InboundCall*; a pointer to a derived class would not match.
  InboundCall* const* view = std::any_cast<InboundCall*>(value);
  return view != nullptr ? *view : nullptr;
}

base::Error copyContextValuesIntoCall(const base::ContextPtr& parent, Call& call) {
  if (parent == nullptr) return {};
  auto& registry = internal::ContextValueImporters();
  // Held across the whole walk, so an importer must not take this mutex exclusively.
  std::shared_lock lock(registry.mu);
  for (const auto& [key, import] : registry.entries) {
    const std::any* value = parent->Value(key);
    // An empty value counts as no answer, because a parent that is itself a call context returns
    // an empty std::any for a miss it has kept.
    if (value == nullptr || !value->has_value()) continue;
    if (auto v = base::log::V(2)) v.Infof("%v: adding %s from context", call.String(), key->String());
    if (base::Error err = import(call, *value)) return err;
  }
  return {};
}

// `inbound` is stored with its base pointer type, which is what Inbound casts back to. The span is
// stored by address, so it is read from the call and stays valid only as long as the call.
callContext::callContext(Call* call, base::ContextPtr parent, InboundCall* inbound)
    : call_(call), parent_(std::move(parent)), inbound_value_(inbound), span_value_(&call->span) {}

callContext::~callContext() = default;

std::optional<base::TimePoint> callContext::Deadline() const {
  // A deadline set to the zero time point counts as no deadline.
  if (!deadline_ || *deadline_ == base::TimePoint()) return std::nullopt;
  return deadline_;
}

base::Error callContext::Err() const {
  // Every finished call answers one of these two, so each is made once and shared.
  static const auto* deadline_exceeded = new base::Error(base::kErrDeadlineExceeded);
  static const auto* canceled = new base::Error(base::kErrCanceled);
  std::shared_lock lock(mu_);
  if (st_.is_null()) return {};
  // Both code and space must match: the same code number in another space answers kErrCanceled, as
  // does a call that finished OK.
  if (st_.code() == rpcstatus::kDeadlineExceeded && st_.SpaceName() == rpcstatus::RPCSpace()->Name()) {
    return *deadline_exceeded;
  }
  return *canceled;
}

// Looks in order at the call's own three keys, the kept answers, the extractors and the parent.
// Once an answer is kept it stays fixed, so later changes in the call or the registry do not alter
// it.
const std::any* callContext::Value(const void* key) const {
  if (key == &kInboundCallKey) return &inbound_value_;
  if (key == &debug::trace::kSpanKey) return &span_value_;
  if (key == &debug::talvex::kTalvexKey) return &call_->talvex_value();
  {
    std::shared_lock lock(mu_);
    if (const std::any* kept = keptAnswer(key)) return kept;
  }
  // The cast pointer serves only as a lookup address until the registry is known to hold it, so
  // keys of other types can be asked for too.
  const auto* ckey = static_cast<const debug::contextkey::Key*>(key);
  ContextValueExtractor extract;
  {
    auto& registry = internal::ContextValueExtractors();
    std::shared_lock lock(registry.mu);
    // The extractor is copied out so that the registry lock is released before it runs.
    if (auto it = registry.entries.find(ckey); it != registry.entries.end()) extract = it->second;
  }
  if (extract) {
    // Holding the lock exclusively and checking again makes the extractor run at most once per
    // key. The extractor must therefore not ask this context for Err or for a key outside the
    // first three, since both need mu_.
    std::unique_lock lock(mu_);
    if (const std::any* kept = keptAnswer(key)) return kept;
    if (auto v = base::log::V(2)) v.Infof("%v: extracting %s for context", call_->String(), ckey->String());
    return keepAnswer(key, extract(*call_));
  }
  if (parent_ == nullptr) return nullptr;
  // The parent is asked without mu_, so two threads may both ask it; keepAnswer then gives both
  // the answer stored first.
  const std::any* asked = parent_->Value(key);
  std::any answer = asked != nullptr ? *asked : std::any();
  std::unique_lock lock(mu_);
  return keepAnswer(key, std::move(answer));
}

const std::any* callContext::keptAnswer(const void* key) const {
  for (std::size_t i = 0; i < answersInPlace_; ++i) {
    if (answers_[i].key == key) return &answers_[i].value;
  }
  if (auto it = moreAnswers_.find(key); it != moreAnswers_.end()) return &it->second;
  return nullptr;
}

const std::any* callContext::keepAnswer(const void* key, std::any value) const {
  if (const std::any* kept = keptAnswer(key)) return kept;
  // The first four keys fill the array and the fifth goes to the map. An unordered_map keeps its
  // elements in place when it grows, so pointers handed out earlier stay good.
  if (answersInPlace_ == kAnswersInPlace) return &moreAnswers_.emplace(key, std::move(value)).first->second;
  answer& a = answers_[answersInPlace_++];
  a.key = key;
  a.value = std::move(value);
  return &a.value;
}

std::string callContext::String() const {
  const std::optional<base::TimePoint> deadline = Deadline();
  if (!deadline) return "rpc.callContext(no deadline)";
  // call_context is still null until NewCallContext has stored the view, hence the fallback to the
  // real clock. A deadline already past gives a negative time left.
  const base::TimePoint now = call_->call_context ? call_->call_context->clock()->Now() : base::RealClock()->Now();
  const host::tracing::unixtime::Nano at{std::chrono::duration_cast<std::chrono::nanoseconds>(deadline->time_since_epoch())};
  return base::Sprintf("rpc.callContext(%s [%s])", at.String(),
                       base::flag::FormatDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(*deadline - now)));
}

void callContext::finish(base::status::Status status) {
  {
    std::unique_lock lock(mu_);
    if (!st_.is_null()) return;
    if (auto v = base::log::V(2)) {
      v.Infof("%v: callContext.finish(%q)", call_->String(), status.is_null() ? std::string() : status.String());
    }
    // A null status has to be replaced, because a null st_ means not finished: Err would stay
    // empty and a second finish would get through.
    st_ = status.is_null() ? cancelledStatus() : std::move(status);
  }
  // Outside the lock: ending the view asks Err() and runs the waiters' callbacks.
  end_();
}

namespace {

// A call's context and the inbound view it answers, made in one allocation.
struct callContextBlock {
  // `inbound` is declared before `owner`, so it is built first and destroyed last, and the context
  // never outlives the view it points to.
  callContextBlock(Call& call, const base::ContextPtr& parent) : inbound(&call), owner(&call, parent, &inbound) {}
  inboundCall inbound;
  callContext owner;
};

}  // namespace

void NewCallContext(Call& call, base::ContextPtr parent) {
  auto block = std::make_shared<callContextBlock>(call, parent);
  // Shares ownership with the whole block, so holding the context also keeps the inbound view
  // alive.
  std::shared_ptr<callContext> owner(block, &block->owner);
  auto [view, end] = base::WithOwner(std::move(parent), owner);
  // Stored before the call receives its context, so that finish cannot find end_ unset.
  owner->end_ = std::move(end);
  call.ctx = std::move(owner);
  call.call_context = std::move(view);
}

}  // namespace rpc
