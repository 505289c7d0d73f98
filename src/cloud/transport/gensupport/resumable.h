// ResumableUpload: the chunk requests of a resumable upload, each retried on its own until the
// service stores it or the chunk's retry deadline passes.
//
// The caller (a generated JSON API client) sends the start request, fills in the fields below
// from its settings and the start request's answer, and calls Upload once on its own thread.
// Progress may be read from any thread meanwhile.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "cloud/platform/http/client.h"
#include "cloud/platform/http/request.h"
#include "cloud/transport/gensupport/media.h"
#include "cloud/transport/gensupport/send.h"

namespace cloud::transport::gensupport {

// How long a chunk is retried when ChunkRetryDeadline is 0.
inline constexpr base::Duration kDefaultChunkRetryDeadline = std::chrono::seconds(32);

class ResumableUpload {
 public:
  std::optional<platform::http::Client> Client;  // none: the default client
  std::string URI;                               // the upload address
  std::string UserAgent;
  std::shared_ptr<MediaBuffer> Media;            // REQUIRES: not null
  std::string MediaType;
  // Hears the new confirmed byte count after each chunk the service stores; called on Upload's
  // thread, outside any lock.
  std::function<void(std::int64_t)> Callback;
  std::optional<RetryConfig> Retry;              // none: the default predicate and back-off
  // How long one chunk is retried; 0 means kDefaultChunkRetryDeadline, and a negative deadline
  // has passed before the first attempt.
  base::Duration ChunkRetryDeadline{};

  // Sends the media chunk by chunk. Each chunk gets a new invocation id and its attempts are
  // counted from 1; an attempt that the retry predicate accepts is sent again after the next
  // pause of a fresh back-off, while the chunk's deadline (on `ctx`'s clock) has not passed.
  // A 200 answer with "X-Http-Status-Code-Override: 308" means the chunk is stored and the next
  // one follows at once. Gives the final response (any status, body unread) or an error, never
  // both:
  //   - the context's end: the last attempt's error, or the context's error;
  //   - the chunk deadline passing: the last attempt's result as it stands (a last 503 comes
  //     back as the response), or "upload request to %v not sent, choose larger value for
  //     ChunkRetryDealine" when no attempt was made;
  //   - a media read error other than the end of the data, a send error, or a plain 308 status
  //     ("unexpected 308 response status code") that the predicate declines: that error.
  // A response body is closed only when another attempt follows or an error is returned.
  // REQUIRES: `ctx` is not null; called once.
  base::Result<platform::http::Response> Upload(const base::ContextPtr& ctx);

  // The bytes the service has confirmed so far. Any thread.
  std::int64_t Progress() const;

 private:
  SendResult transferChunk(const base::ContextPtr& ctx);
  SendResult doUploadRequest(const base::ContextPtr& ctx, const MediaChunk& chunk, bool final);
  void reportProgress(std::int64_t old, std::int64_t updated);

  mutable std::mutex mu_;
  std::int64_t progress_ = 0;  // guarded by mu_
  std::string invocationID_;   // of the chunk being sent
  int attempts_ = 0;           // of the chunk being sent
};

}  // namespace cloud::transport::gensupport
