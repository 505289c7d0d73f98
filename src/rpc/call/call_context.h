// The request context a Call owns (callContext), the read-only view of an inbound call that it
// answers (InboundCall), and the registries of context values that calls extract or import.
//
// A call context lives as long as its call: its deadline is the call's, it ends when the call
// finishes, and it answers the inbound-call, span and stats-tag keys from the call itself. Other
// keys are answered by a registered extractor, else by the parent context, and each answer is
// kept, the empty one included. Any thread may use a call context; the registries are safe to
// read and register into from any thread.
#pragma once

#include <any>
#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/format.h"
#include "base/status/status.h"
#include "debug/contextkey/key.h"
#include "debug/requestz/trace.h"
#include "rpc/rpctypes/rpctypes.h"

namespace proto2::bridge {
class MessageSet;
}  // namespace proto2::bridge

namespace rpc {

class Call;

// The key under which a call context answers its inbound-call view (an InboundCall*).
inline constexpr debug::contextkey::Key kInboundCallKey{"rpc.InboundCall"};

// A read-only view of an incoming call, for the handlers that serve it and the outgoing calls
// they make. It reads through its call, which must outlive it.
class InboundCall {
 public:
  virtual ~InboundCall() = default;
  virtual bool Encrypted() const = 0;
  virtual const proto2::bridge::MessageSet* EncryptedReqExt() const = 0;
  // (call id, true).
  virtual std::pair<std::uint64_t, bool> ID() const = 0;
  // The call's facts, read under the call's lock.
  virtual rpctypes::CallInfo Info() const = 0;
  // Forwards to LazyLog of the call.
  virtual void LazyLog(debug::requestz::Value value, bool sensitive) const = 0;
  // (local address, true); ends the process for a call without a connection.
  virtual std::pair<std::string, bool> LocalAddr() const = 0;
  // Client call: "/service.method"; server call: the request header's method, or "".
  virtual std::string Method() const = 0;
  // Runs `modify` on the call's response extensions (made empty when the call has none), under
  // the call's lock.
  virtual void ModifyRespExt(const std::function<void(proto2::bridge::MessageSet&)>& modify) const = 0;
  // The request header's package name, or "".
  virtual std::string PackageName() const = 0;
  virtual std::pair<std::string, bool> RemoteAddr() const = 0;
  virtual rpctypes::Peer RemotePeer() const = 0;
  virtual const proto2::bridge::MessageSet* ReqExt() const = 0;
  virtual std::uint64_t SchedulingHash() const = 0;
  // Ends the process for a client call.
  virtual bool Signed() const = 0;
  // "rpc.InboundCall(<method>, #%016x, inbound)".
  virtual std::string String() const = 0;
  // Forwards the formatted line to Tracef of the call.
  template <class... A>
  void Tracef(std::string_view format, const A&... args) const {
    TraceLine(base::Sprintf(format, args...));
  }

 protected:
  virtual void TraceLine(std::string line) const = 0;
};

// The inbound call that `ctx` answers under kInboundCallKey, or null (no answer, or a value of
// another kind).
InboundCall* Inbound(const base::ContextPtr& ctx);

// What a call context answers for a registered key, made from the call.
using ContextValueExtractor = std::function<std::any(Call& call)>;
// Takes a value that a parent context holds under a registered key into a new call.
using ContextValueImporter = std::function<base::Error(Call& call, const std::any& value)>;

// Registers `extract` for `key` (replacing an earlier one). Tests only: the framework registers
// none.
void RegisterContextValueExtractorForTest(const debug::contextkey::Key* key, ContextValueExtractor extract);
// Registers `import` for `key` (replacing an earlier one). Tests only.
void RegisterContextValueImporterForTest(const debug::contextkey::Key* key, ContextValueImporter import);

// For every registered importer whose key `parent` answers, runs the importer on `call` and the
// value; the first importer error ends the walk and is returned. Values already imported stay.
// Nothing for a null parent.
base::Error copyContextValuesIntoCall(const base::ContextPtr& parent, Call& call);

// The owner behind a call's context.
class callContext final : public base::ContextOwner {
 public:
  // A context for `call` that answers `inbound` (null for none; else it must outlive the
  // context) as the call's inbound view, and whose other values come from `parent` (may be null).
  callContext(Call* call, base::ContextPtr parent, InboundCall* inbound);
  ~callContext() override;

  // REQUIRES: called before the call is handed to any other task, at most once.
  void SetDeadline(base::TimePoint deadline) { deadline_ = deadline; }

  std::optional<base::TimePoint> Deadline() const override;
  // Empty until finished; then kErrDeadlineExceeded for a DEADLINE_EXCEEDED status of the RPC
  // space and kErrCanceled for every other final status, OK included.
  base::Error Err() const override;
  // The answer for `key`: null, or an empty std::any once the empty answer is kept.
  const std::any* Value(const void* key) const override;
  // "rpc.callContext(no deadline)", or "rpc.callContext(<deadline> [<time left>])".
  std::string String() const;

  // Sets the final status (a null `status` stands for CANCELLED) and ends the context; only the
  // first finish acts.
  void finish(base::status::Status status);

 private:
  friend void NewCallContext(Call& call, base::ContextPtr parent);

  Call* const call_;
  const base::ContextPtr parent_;
  std::optional<base::TimePoint> deadline_;  // set before the call is shared
  mutable std::shared_mutex mu_;
  base::status::Status st_;  // guarded by mu_; null until finished
  // The answer kept for `key`, or null. REQUIRES: mu_ held.
  const std::any* keptAnswer(const void* key) const;
  // Keeps `value` as the answer for `key`, unless one is kept already; the kept answer.
  // REQUIRES: mu_ held exclusively.
  const std::any* keepAnswer(const void* key, std::any value) const;

  // The answers given so far, an empty std::any for the empty answer: the first few in place
  // (a call asks few keys), the rest in a map. Guarded by mu_; answers never move, so the
  // pointers Value hands out stay valid.
  struct answer {
    const void* key = nullptr;
    std::any value;
  };
  static constexpr std::size_t kAnswersInPlace = 4;
  mutable std::array<answer, kAnswersInPlace> answers_;
  mutable std::size_t answersInPlace_ = 0;
  mutable std::unordered_map<const void*, std::any> moreAnswers_;
  base::OwnerEnd end_;  // ends the context view; set once by NewCallContext
  std::any inbound_value_;  // the InboundCall* viewing call_
  std::any span_value_;     // the Span* of call_
};

// Makes `call`'s own context: call.ctx and call.call_context, with `parent` (may be null).
void NewCallContext(Call& call, base::ContextPtr parent);

}  // namespace rpc
