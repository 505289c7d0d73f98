// Options of a media upload in the generated JSON API clients: content type, chunking and the
// chunks' retry deadline and transfer time-out. Plain values; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace cloud::transport::halvaneapi {

// The smallest chunk of a chunked upload; every chunk size is a multiple of it.
inline constexpr std::int64_t kMinUploadChunkSize = 256 * 1024;
// The chunk size of an upload that sets none.
inline constexpr std::int64_t kDefaultUploadChunkSize = 16 * 1024 * 1024;

struct MediaOptions {
  std::string ContentType;
  bool ForceEmptyContentType = false;  // send no content type at all
  std::int64_t ChunkSize = 0;          // 0: one request for the whole media
  std::chrono::nanoseconds ChunkRetryDeadline{0};
  std::chrono::nanoseconds ChunkTransferTimeout{0};
  bool EnableAutoChecksum = false;
};

// One option of a media upload.
class MediaOption {
 public:
  virtual ~MediaOption() = default;
  virtual void setOptions(MediaOptions& o) const = 0;
};
using MediaOptionPtr = std::shared_ptr<const MediaOption>;

// The media's content type; the empty text means none is sent (not even a sniffed one).
MediaOptionPtr ContentType(std::string ctype);
// Uploads in chunks of `size` bytes, rounded up to a multiple of kMinUploadChunkSize; 0 sends
// the media in one request.
MediaOptionPtr ChunkSize(std::int64_t size);
// How long a chunk is retried before the upload fails.
MediaOptionPtr ChunkRetryDeadline(std::chrono::nanoseconds deadline);
// How long one attempt at sending a chunk may take.
MediaOptionPtr ChunkTransferTimeout(std::chrono::nanoseconds timeout);

// kDefaultUploadChunkSize and nothing else set, then every option in order.
MediaOptions ProcessMediaOptions(std::span<const MediaOptionPtr> opts);

}  // namespace cloud::transport::halvaneapi
