/*
 * Turns each media-upload setting into a small immutable object that writes into a MediaOptions,
 * and folds a list of such objects into one result. The factory functions hide the concrete
 * classes behind MediaOptionPtr. ProcessMediaOptions starts from the default chunk size and
 * applies the objects in list order, so a later option overwrites what an earlier one wrote to the
 * same field.
 */
#include "cloud/transport/halvaneapi/media.h"

#include <limits>

namespace cloud::transport::halvaneapi {
namespace {

class ContentTypeOption final : public MediaOption {
 public:
  explicit ContentTypeOption(std::string ctype) : ctype_(std::move(ctype)) {}
  void setOptions(MediaOptions& o) const override {
    o.ContentType = ctype_;
    // The flag is only raised here and never lowered, so it outlives a later non-empty content
    // type.
    if (ctype_.empty()) o.ForceEmptyContentType = true;
  }

 private:
  std::string ctype_;
};

class ChunkSizeOption final : public MediaOption {
 public:
  explicit ChunkSizeOption(std::int64_t size) : size_(size) {}
  void setOptions(MediaOptions& o) const override { o.ChunkSize = RoundUp(size_); }

 private:
  // The next multiple of kMinUploadChunkSize at or above `n`; a size too large to round stays
  // at the largest multiple there is rather than wrapping around.
  static std::int64_t RoundUp(std::int64_t n) {
    const std::int64_t rest = n % kMinUploadChunkSize;
    if (rest == 0) return n;
    // The remainder has the sign of `n`, so subtracting it moves towards zero: -1 becomes 0 and
    // -262145 becomes -262144.
    if (rest < 0) return n - rest;
    constexpr std::int64_t kLargest =
        std::numeric_limits<std::int64_t>::max() / kMinUploadChunkSize * kMinUploadChunkSize;
    // Must come before the addition, which would overflow for such an `n`. Below the limit, 262145
    // leaves rest 1 and gains 262143, which makes 524288.
    if (n > kLargest) return kLargest;
    return n + (kMinUploadChunkSize - rest);
  }
  std::int64_t size_;
};

class ChunkRetryDeadlineOption final : public MediaOption {
 public:
  explicit ChunkRetryDeadlineOption(std::chrono::nanoseconds d) : d_(d) {}
  void setOptions(MediaOptions& o) const override { o.ChunkRetryDeadline = d_; }

 private:
  std::chrono::nanoseconds d_;
};

class ChunkTransferTimeoutOption final : public MediaOption {
 public:
  explicit ChunkTransferTimeoutOption(std::chrono::nanoseconds d) : d_(d) {}
  void setOptions(MediaOptions& o) const override { o.ChunkTransferTimeout = d_; }

 private:
  std::chrono::nanoseconds d_;
};

}  // namespace

MediaOptionPtr ContentType(std::string ctype) { return std::make_shared<ContentTypeOption>(std::move(ctype)); }
MediaOptionPtr ChunkSize(std::int64_t size) { return std::make_shared<ChunkSizeOption>(size); }
MediaOptionPtr ChunkRetryDeadline(std::chrono::nanoseconds deadline) {
  return std::make_shared<ChunkRetryDeadlineOption>(deadline);
}
MediaOptionPtr ChunkTransferTimeout(std::chrono::nanoseconds timeout) {
  return std::make_shared<ChunkTransferTimeoutOption>(timeout);
}

MediaOptions ProcessMediaOptions(std::span<const MediaOptionPtr> opts) {
  MediaOptions o;
  o.ChunkSize = kDefaultUploadChunkSize;
  // Entries are dereferenced unchecked, so each pointer must be non-null.
  for (const MediaOptionPtr& opt : opts) opt->setOptions(o);
  return o;
}

}  // namespace cloud::transport::halvaneapi
