/*
 * Carries concurrent calls over one connection by pairing each caller with a slot in a map. Call
 * registers a Pending under a fresh sequence number, writes the request and sleeps; ReadLoop, on
 * its own thread, finds the slot by the answer's number, fills it, removes it and wakes the
 * sleepers. The map, the counter and the shutdown flag share mu_, while writes have their own
 * lock, so a slow write does not hold up answers. Close has to come before destruction, since it
 * ends the waiting calls and joins the reader.
 */
#include "cloud/auth/certsigner/client/internal/rpc.h"

#include "base/format.h"
#include "cloud/auth/certsigner/client/codec.h"

namespace cloud::auth::certsigner::client::internal {

RpcClient::RpcClient(platform::process::DuplexChild& conn) : conn_(conn) {
  reader_ = std::thread([this] { ReadLoop(); });
}

RpcClient::~RpcClient() {
  if (reader_.joinable()) reader_.join();
}

base::Result<std::string> RpcClient::Call(const base::ContextPtr& ctx, std::string_view method,
                                          const std::string& body) {
  // The map points at this object on the caller's stack, so its entry must be gone before Call
  // returns: the reader removes it when it sets done, and the other paths erase it here.
  Pending call;
  call.method = std::string(method);
  std::uint64_t seq;
  {
    // The call is registered before its request is written, because the answer may arrive before
    // Write returns.
    std::lock_guard<std::mutex> l(mu_);
    if (shutdown_) return base::Fail(kErrShutdown);
    seq = next_seq_++;
    pending_[seq] = &call;
  }
  const std::string header = EncodeRequestHeader({.method = call.method, .seq = seq});
  base::Error write_err;
  if (header.size() - 4 > kMaxRecordSize || body.size() - 4 > kMaxRecordSize) {
    write_err = base::Error(base::Sprintf("certsigner: a %s request of %d bytes exceeds the limit of %d", method,
                                          body.size() - 4, kMaxRecordSize));
  } else {
    std::lock_guard<std::mutex> l(write_mu_);
    write_err = conn_closed_ ? base::Error(kErrShutdown) : conn_.Write(header + body);
  }
  std::unique_lock<std::mutex> l(mu_);
  // If the reader has already finished this call, its result counts and the write error is
  // dropped.
  if (write_err && !call.done) {
    pending_.erase(seq);
    return base::Fail(write_err);
  }
  if (!base::WaitOn(ctx, l, answered_, [&] { return call.done; })) {
    pending_.erase(seq);
    return base::Fail(ctx->Err());
  }
  if (call.err) return base::Fail(call.err);
  return std::move(call.body);
}

void RpcClient::FailAll(const base::Error& err) {
  shutdown_ = true;
  for (auto& [seq, call] : pending_) {
    call->done = true;
    call->err = err;
  }
  pending_.clear();
  answered_.notify_all();
}

void RpcClient::ReadLoop() {
  RecordReader records([this](char* buf, std::size_t size) { return conn_.Read(buf, size); });
  // The next record, or the error that ends the stream (a clean end inside a message, or with
  // calls waiting, is still an unexpected end).
  auto next = [&records]() -> base::Result<std::string> {
    auto r = records.Next();
    if (!r) return base::Fail(r.error());
    if (!*r) return base::Fail(base::Error("unexpected EOF"));
    return std::move(**r);
  };
  base::Error end;
  while (true) {
    auto header_record = next();
    if (!header_record) {
      end = header_record.error();
      break;
    }
    auto header = DecodeResponseHeader(*header_record);
    if (!header) {
      end = header.error();
      break;
    }
    // The body is read before the call is looked up, so that even a dropped answer leaves the
    // stream at the next header.
    auto body = next();
    if (!body) {
      end = body.error();
      break;
    }
    std::lock_guard<std::mutex> l(mu_);
    auto it = pending_.find(header->seq);
    if (it == pending_.end()) continue;  // an answer nobody waits for any more
    Pending* call = it->second;
    pending_.erase(it);
    call->done = true;
    if (header->method != call->method) {
      call->err = base::Error(base::Sprintf("certsigner: the answer to %s names %q", call->method, header->method));
    } else if (!header->error.empty()) {
      call->err = base::Error(header->error);
    } else {
      call->body = std::move(*body);
    }
    answered_.notify_all();
  }
  std::lock_guard<std::mutex> l(mu_);
  FailAll(end);
}

base::Error RpcClient::Close() {
  {
    std::lock_guard<std::mutex> l(mu_);
    FailAll(kErrShutdown);
  }
  // Joined without mu_, which the reader needs for its last FailAll; holding it here would
  // deadlock.
  if (reader_.joinable()) reader_.join();
  // Waits for a write in progress; the flag then stops calls that had passed the shutdown check
  // but not yet written.
  std::lock_guard<std::mutex> l(write_mu_);
  conn_closed_ = true;
  return conn_.Close();
}

}  // namespace cloud::auth::certsigner::client::internal
