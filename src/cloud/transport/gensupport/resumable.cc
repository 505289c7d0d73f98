/*
 * Uploads media as a series of POST requests, one chunk at a time. Upload runs an outer loop over
 * chunks and an inner loop over the attempts at one chunk; transferChunk sends the buffer's
 * current chunk and moves the buffer on only once the service reports it stored, so a retry sends
 * the same bytes. The invocation id and attempt count are set by Upload before doUploadRequest
 * reads them. Only the confirmed byte count is shared with other threads, under mu_.
 */
#include "cloud/transport/gensupport/resumable.h"

#include <algorithm>
#include <utility>

#include "base/eof.h"
#include "base/format.h"
#include "cloud/transport/gensupport/params.h"
#include "cloud/transport/uuid/uuid.h"

namespace cloud::transport::gensupport {
namespace {

namespace http = platform::http;

// Tells a stored intermediate chunk from the final answer, which lacks the override field.
bool StoredButNotDone(const std::optional<http::Response>& resp) {
  return resp && resp->header.Get("X-Http-Status-Code-Override") == "308";
}

void CloseBody(std::optional<http::Response>& resp) {
  if (resp && resp->body) (void)resp->body->Close();
}

}  // namespace

// Gives null when there is no media or it fits a single chunk, so the caller must check the result
// before using it.
std::unique_ptr<ResumableUpload> NewResumableUpload(const std::shared_ptr<MediaInfo>& mi, std::string location) {
  if (mi == nullptr || mi->singleChunk_) return nullptr;
  auto rx = std::make_unique<ResumableUpload>();
  rx->URI = std::move(location);
  rx->Media = mi->buffer_;
  rx->MediaType = mi->mType_;
  // The callback holds a share of mi, which keeps the progress function and size alive as long as
  // the upload does.
  rx->Callback = [mi](std::int64_t current) {
    if (mi->progressUpdater_) mi->progressUpdater_(current, mi->size_);
  };
  rx->ChunkRetryDeadline = mi->chunkRetryDeadline_;
  return rx;
}

std::int64_t ResumableUpload::Progress() const {
  std::lock_guard lock(mu_);
  return progress_;
}

void ResumableUpload::reportProgress(std::int64_t old, std::int64_t updated) {
  // An empty final chunk confirms no new bytes, so it causes no callback.
  if (updated == old) return;
  {
    // The lock ends before the callback runs, so a callback that calls Progress does not deadlock.
    std::lock_guard lock(mu_);
    progress_ = updated;
  }
  if (Callback) Callback(updated);
}

SendResult ResumableUpload::doUploadRequest(const base::ContextPtr& ctx, const MediaChunk& chunk, bool final) {
  base::Result<http::Request> made = http::NewRequest(ctx, "POST", URI);
  if (!made) return {.err = std::move(made.error())};
  http::Request& req = *made;
  req.SetBody(std::string(chunk.reader->Remaining()));

  std::string range;
  if (!final) {
    range = base::Sprintf("bytes %v-%v/*", chunk.off, chunk.off + chunk.size - 1);
  } else if (chunk.size == 0) {
    range = base::Sprintf("bytes */%v", chunk.off);
  } else {
    range = base::Sprintf("bytes %v-%v/%v", chunk.off, chunk.off + chunk.size - 1, chunk.off + chunk.size);
  }
  req.header.Set("Content-Range", range);
  req.header.Set("Content-Type", MediaType);
  req.header.Set("User-Agent", UserAgent);
  req.header.Set("X-Hlvn-Api-Client",
                 base::Sprintf("hvx-go/%s hkvw/%s hmtx-invocation-id/%s hmtx-attempt-count/%d", goVer(), kVersion,
                               invocationID_, attempts_));
  req.header.Set("X-Hlvn-Hvob-Idempotency-Token", invocationID_);
  // Asks the service to answer a stored chunk with 200 and the override field, not with 308.
  req.header.Set("X-Brisgald-No-308", "yes");
  return SendRequest(ctx, Client ? &*Client : nullptr, req);
}

SendResult ResumableUpload::transferChunk(const base::ContextPtr& ctx) {
  MediaChunk chunk = Media->Chunk();
  if (chunk.err && !base::Is(chunk.err, base::kErrEOF)) return {.err = chunk.err};
  // The end-of-data error is no failure here: it marks the chunk as the last one, which may still
  // hold bytes.
  const bool final = static_cast<bool>(chunk.err);

  SendResult sent = doUploadRequest(ctx, chunk, final);
  if (sent.err) return sent;
  // A stored chunk is answered 200 with the override field; a 308 itself means the service did
  // not see this request's "X-Brisgald-No-308".
  if (sent.response->status_code == 308) {
    CloseBody(sent.response);
    return {.err = base::Error("unexpected 308 response status code")};
  }
  if (sent.response->status_code == 200) reportProgress(chunk.off, chunk.off + chunk.size);
  if (StoredButNotDone(sent.response)) Media->Next();
  return sent;
}

base::Result<http::Response> ResumableUpload::Upload(const base::ContextPtr& ctx) {
  const base::Duration deadline =
      ChunkRetryDeadline == base::Duration::zero() ? kDefaultChunkRetryDeadline : ChunkRetryDeadline;
  const RetryConfig* retry = Retry ? &*Retry : nullptr;
  const base::Clock& clock = *ctx->clock();

  // Exactly one of a response and an error leaves.
  auto finish = [this](SendResult last) -> base::Result<http::Response> {
    if (last.err) {
      CloseBody(last.response);
      return base::Fail(std::move(last.err));
    }
    if (!last.response) {
      return base::Fail(
          base::Errorf("upload request to %v not sent, choose larger value for ChunkRetryDealine", URI));
    }
    return std::move(*last.response);
  };

  for (;;) {
    // Back-off, deadline, attempt count and id start afresh for each chunk, so a slow chunk does
    // not use up the time of the next.
    std::unique_ptr<Backoff> pauses = backoff(retry);
    const base::MonoTime quit_at = clock.Monotonic() + deadline;
    attempts_ = 1;
    base::Result<uuid::UUID> id = uuid::NewRandom();
    if (!id) return base::Fail(std::move(id.error()));
    invocationID_ = id->String();

    SendResult last;
    base::Duration pause{};
    for (;;) {
      // A pause is cut to the time left. With 5 seconds to pause and 2 left it waits 2, and the
      // deadline check below then ends the upload without another attempt.
      const base::Duration left = std::max(quit_at - clock.Monotonic(), base::Duration::zero());
      const base::Duration wait = std::min(pause, left);
      base::Error ctx_err = wait > base::Duration::zero() ? ctx->Wait(wait) : ctx->Err();
      if (!ctx_err) ctx_err = ctx->Err();
      if (ctx_err) {
        // The error of the last attempt says more than the end of the context, so it is kept when
        // there is one.
        if (!last.err) last.err = std::move(ctx_err);
        return finish(std::move(last));
      }
      // Also checked before the first attempt, when last is still empty; finish then reports that
      // the request was not sent.
      if (clock.Monotonic() >= quit_at) return finish(std::move(last));

      // Another attempt follows, so the one before is done with.
      CloseBody(last.response);
      last = transferChunk(ctx);
      const int status = last.response ? last.response->status_code : 0;
      if (!errorFunc(retry, status, last.err)) break;
      ++attempts_;
      pause = pauses->Pause();
    }

    // Anything but a stored intermediate chunk ends the upload here, be it the final success or a
    // failure that is not retried.
    if (!StoredButNotDone(last.response)) return finish(std::move(last));
    CloseBody(last.response);
  }
}

}  // namespace cloud::transport::gensupport
