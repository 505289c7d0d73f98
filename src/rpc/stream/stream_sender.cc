/*
 * Takes messages from the call's queue one at a time and offers each to the delivery queue,
 * folding the context's end and the deadline into a single stop signal that can interrupt a
 * waiting Offer.
 */
#include "rpc/stream/stream_sender.h"

#include <google/protobuf/message.h>

#include <utility>

#include "base/format.h"
#include "rpc/rpcstatus/rpcstatus.h"

namespace rpc {
namespace {

namespace rs = rpcstatus;
using base::status::Status;

Status StatusOfContextEnd(const base::Error& err) {
  if (base::Is(err, base::kErrCanceled)) return Status(rs::RPCSpace(), rs::kCancelled, err.message());
  if (base::Is(err, base::kErrDeadlineExceeded)) return Status(rs::RPCSpace(), rs::kDeadlineExceeded, err.message());
  return Status(rs::RPCSpace(), rs::kClientError, base::Sprintf("unexpected Context.Err(): %v", err));
}

}  // namespace

Status streamSender(const base::ContextPtr& ctx, const base::Signal& deadline, LegacyDeliveryQueue& reply,
                    protoMessageQueue& messages) {
  base::Signal stop;
  base::StopFunc unwatchCtx = base::AfterDone(ctx, [stop] { stop.Close(); });
  base::StopFunc unwatchDeadline = deadline.OnClose([stop] { stop.Close(); });
  // Runs on each return path, so neither callback stays registered once the call is over.
  struct Unwatch {
    base::StopFunc& a;
    base::StopFunc& b;
    ~Unwatch() {
      if (a) a();
      if (b) b();
    }
  } unwatch{unwatchCtx, unwatchDeadline};

  while (true) {
    std::unique_ptr<google::protobuf::Message> msg = messages.Pop();
    if (msg == nullptr) return {};
    if (!stop.Closed() && reply.Offer(msg, stop)) continue;
    // The stop signal does not say which source closed it, so both are asked here. The deadline
    // goes first: when both have ended, the status carries no text.
    if (deadline.Closed()) return Status(rs::RPCSpace(), rs::kDeadlineExceeded, "");
    return StatusOfContextEnd(ctx->Err());
  }
}

}  // namespace rpc
