// Media of the upload calls of generated JSON API clients: how the data is read (MediaBuffer, in
// chunks), how a call decides between one multipart request and a resumable upload (MediaInfo),
// and the body of the call's first request (UploadRequest).
//
// Media smaller than one chunk goes in a single request whose body is a multipart/related
// document of the JSON metadata and the media; larger media goes as a resumable upload, a start
// request with the metadata alone and then one request per chunk to the address the service
// answers with (ResumableUpload, resumable.h).
//
// A MediaInfo and its buffer belong to one call and are used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "base/reader.h"
#include "base/result.h"
#include "cloud/platform/http/body.h"
#include "cloud/platform/http/header.h"
#include "cloud/transport/halvaneapi/halvaneapi.h"
#include "cloud/transport/halvaneapi/media.h"

namespace cloud::transport::gensupport {

class ResumableUpload;

// The chunk size of the default options, and the buffer of random-access media.
inline constexpr std::int64_t kDefaultChunkSize = halvaneapi::kDefaultUploadChunkSize;

// A reader over bytes in memory that can be read again from where it stands: the reproducible
// body or media that an upload can make again for another attempt.
class BytesReader final : public base::Reader {
 public:
  explicit BytesReader(std::string data) : data_(std::make_shared<const std::string>(std::move(data))) {}
  // REQUIRES: `data` is not null and `offset` is at most its size.
  BytesReader(std::shared_ptr<const std::string> data, std::size_t offset) : data_(std::move(data)), off_(offset) {}

  base::Result<std::size_t> Read(std::span<std::uint8_t> buf) override;
  // The bytes not read yet.
  std::string_view Remaining() const { return std::string_view(*data_).substr(off_); }
  // A new reader over the bytes not read yet (sharing them); this one is unchanged.
  std::unique_ptr<BytesReader> Snapshot() const { return std::make_unique<BytesReader>(data_, off_); }

 private:
  std::shared_ptr<const std::string> data_;
  std::size_t off_ = 0;
};

// Random access to data of a known size. Thread-safe.
class ReaderAt {
 public:
  virtual ~ReaderAt() = default;
  // Reads up to buf.size() bytes starting at `off` and returns how many: fewer only when the
  // data ends first, and base::kErrEOF itself when `off` is at or past its end.
  virtual base::Result<std::size_t> ReadAt(std::span<std::uint8_t> buf, std::int64_t off) const = 0;
};

// A reader over bytes 0 to `size`-1 of `ra`. When `ra` is a halvaneapi::ContentTyper, so is the
// reader, stating the same type. REQUIRES: `ra` is not null.
std::unique_ptr<base::Reader> ReaderAtToReader(std::shared_ptr<const ReaderAt> ra, std::int64_t size);

// What Chunk hands out.
struct MediaChunk {
  std::unique_ptr<BytesReader> reader;  // over the chunk's bytes, from their start
  std::int64_t off = 0;                 // offset in the media of the chunk's first byte
  std::int64_t size = 0;
  base::Error err;                      // the stored read error, base::kErrEOF included
};

// Reads media one chunk at a time.
class MediaBuffer {
 public:
  // REQUIRES: `media` is not null and `chunk_size` is positive.
  MediaBuffer(std::unique_ptr<base::Reader> media, std::int64_t chunk_size);

  // The current chunk. Loads it when it is empty and no error is stored: reads until the chunk
  // is full or a read fails, keeping the bytes read and storing the error (the end of the data
  // included) for good. Each call gives a fresh reader over the same bytes until Next.
  MediaChunk Chunk();
  // Moves past the current chunk: the offset grows by its length and the chunk is empty.
  void Next();

 private:
  std::unique_ptr<base::Reader> media_;
  std::size_t capacity_;                      // the chunk size
  std::shared_ptr<const std::string> chunk_;  // the bytes held; never changed once loaded
  base::Error err_;
  std::int64_t off_ = 0;
};

// What PrepareUpload decides.
struct PreparedUpload {
  std::shared_ptr<base::Reader> media;   // the raw reader, when chunking is off
  std::shared_ptr<MediaBuffer> buffer;   // the chunk buffer, when chunking is on
  bool singleChunk = false;              // the whole media fits in one request
};

// Chunking is off for a `chunk_size` of 0 or less: the raw reader comes back, as one chunk.
// Otherwise the first chunk is loaded into a new buffer of that size, and the media is one chunk
// exactly when that load met the end of the data (so media of exactly one chunk size is not).
// REQUIRES: `media` is not null.
PreparedUpload PrepareUpload(std::unique_ptr<base::Reader> media, std::int64_t chunk_size);

// The body of an upload call's first request.
struct UploadBody {
  std::shared_ptr<platform::http::Body> body;
  std::int64_t content_length = -1;  // -1 when unknown
  // Makes the body again for another attempt; empty when it cannot be.
  std::function<base::Result<std::unique_ptr<platform::http::Body>>()> get_body;
  // Closes every multipart body made (the first and each one made again). The caller calls it
  // once the request is done. Never empty.
  std::function<void()> cleanup;
};

// What one upload call knows about its media.
class MediaInfo {
 public:
  // "multipart" when the media goes in one request, else "resumable".
  std::string UploadType() const { return singleChunk_ ? "multipart" : "resumable"; }
  // The media's content type ("" for none).
  const std::string& MediaType() const { return mType_; }

 private:
  friend std::shared_ptr<MediaInfo> NewInfoFromMedia(std::unique_ptr<base::Reader>,
                                                     std::span<const halvaneapi::MediaOptionPtr>);
  friend std::shared_ptr<MediaInfo> NewInfoFromResumableMedia(std::shared_ptr<const ReaderAt>, std::int64_t,
                                                              std::string);
  friend void SetProgressUpdater(MediaInfo*, halvaneapi::ProgressUpdater);
  friend base::Result<UploadBody> UploadRequest(MediaInfo*, platform::http::Header&, std::unique_ptr<base::Reader>);
  friend std::unique_ptr<ResumableUpload> NewResumableUpload(const std::shared_ptr<MediaInfo>&, std::string);

  std::shared_ptr<base::Reader> media_;    // set only when chunking is off
  std::shared_ptr<MediaBuffer> buffer_;    // set only when chunking is on
  bool singleChunk_ = false;
  std::string mType_;
  std::int64_t size_ = 0;                  // known only for random-access media
  halvaneapi::ProgressUpdater progressUpdater_;
  base::Duration chunkRetryDeadline_{};
};

// The media of a call with `options` (only ContentType, ForceEmptyContentType, ChunkSize and
// ChunkRetryDeadline count). The content type is the option's; with none given, the type
// detected from the first bytes (hurm::DetermineContentType); with an empty one forced, none.
// REQUIRES: `media` is not null.
std::shared_ptr<MediaInfo> NewInfoFromMedia(std::unique_ptr<base::Reader> media,
                                            std::span<const halvaneapi::MediaOptionPtr> options);
// The media of a chunked upload of exactly `size` bytes of `media`, in chunks of
// kDefaultChunkSize, of type `media_type` or, when that is empty, the detected type.
// REQUIRES: `media` is not null.
std::shared_ptr<MediaInfo> NewInfoFromResumableMedia(std::shared_ptr<const ReaderAt> media, std::int64_t size,
                                                     std::string media_type);

// Stores the operation that hears of the upload's progress (bytes confirmed, total size). Does
// nothing for a null `mi`.
void SetProgressUpdater(MediaInfo* mi, halvaneapi::ProgressUpdater pu);

// The body to send for `body` (the JSON metadata; null for none), and the header fields it
// needs set in `req_headers`:
//   - null `mi`: `body` itself, with no way to make it again;
//   - media to send inline (chunking off, or one chunk): the multipart document of `body`
//     ("application/json") and the media (the media type), "Content-Type" set to the document's
//     type; it can be made again, with the same boundary, when both `body` and the media are
//     BytesReaders (or the media is the one buffered chunk);
//   - a resumable start: `body` itself, made again when it is a BytesReader, and
//     "X-Upload-Content-Type" set to the media type when there is one.
// Fails only when no random boundary can be drawn.
base::Result<UploadBody> UploadRequest(MediaInfo* mi, platform::http::Header& req_headers,
                                       std::unique_ptr<base::Reader> body);

// The resumable upload of `mi`'s media to `location` (the address that the start request's
// answer named), reporting progress to `mi`'s progress updater with `mi`'s size as the total.
// Null for a null `mi` or media that went in one request.
std::unique_ptr<ResumableUpload> NewResumableUpload(const std::shared_ptr<MediaInfo>& mi, std::string location);

}  // namespace cloud::transport::gensupport
