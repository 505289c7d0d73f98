/*
 * Reads upload media and builds the body of an upload's first request. For streamed media with
 * chunking on, the first chunk is loaded at once to learn whether the data ends within it;
 * random-access media skips that test and is always chunked. UploadRequest acts on the outcome
 * held in MediaInfo: it joins metadata and media into one multipart document, or sends the
 * metadata alone and leaves the media in the buffer. Bodies made from BytesReaders can be built
 * again from snapshots, which must be taken before the readers are handed on.
 */
#include "cloud/transport/gensupport/media.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

#include "base/eof.h"
#include "base/io.h"
#include "cloud/platform/http/errors.h"
#include "cloud/transport/gensupport/multipart.h"
#include "cloud/transport/halvaneapi/content_typer.h"
#include "cloud/transport/hurm/content_type.h"

namespace cloud::transport::gensupport {
namespace {

namespace http = platform::http;

// The first read of a chunk asks for this much; later ones for as much as is held, so a chunk's
// memory grows with the data that arrives, never beyond it by more than double.
constexpr std::size_t kFirstChunkRead = 64 * 1024;

// Bytes `off` to `limit`-1 of a random-access source, read in order.
class SectionReader : public base::Reader {
 public:
  SectionReader(std::shared_ptr<const ReaderAt> ra, std::int64_t limit) : ra_(std::move(ra)), limit_(limit) {}

  // The limit is tested before the empty buffer, so at the end even an empty read reports kErrEOF
  // rather than 0.
  base::Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
    if (off_ >= limit_) return base::Fail(base::Error(base::kErrEOF));
    if (buf.empty()) return 0;
    const auto left = static_cast<std::uint64_t>(limit_ - off_);
    // With a limit of 7, a 1000-byte buffer is cut to 7 bytes; the next read then finds `off_` at
    // the limit and ends.
    if (buf.size() > left) buf = buf.first(static_cast<std::size_t>(left));
    base::Result<std::size_t> n = ra_->ReadAt(buf, off_);
    if (!n) return n;
    // A source that delivers nothing for a non-empty buffer counts as ended, even before the
    // limit.
    if (*n == 0) return base::Fail(base::Error(base::kErrEOF));
    // The clamp keeps `off_` within the limit even if the source reports more bytes than it was
    // asked for.
    off_ += static_cast<std::int64_t>(std::min(*n, buf.size()));
    return std::min(*n, buf.size());
  }

 protected:
  std::shared_ptr<const ReaderAt> ra_;

 private:
  std::int64_t off_ = 0;
  std::int64_t limit_;
};

// A SectionReader over a source that states its content type, stating the same.
class TypedSectionReader final : public SectionReader, public halvaneapi::ContentTyper {
 public:
  TypedSectionReader(std::shared_ptr<const ReaderAt> ra, std::int64_t limit, const halvaneapi::ContentTyper& typer)
      : SectionReader(std::move(ra), limit), typer_(typer) {}
  std::string ContentType() const override { return typer_.ContentType(); }

 private:
  const halvaneapi::ContentTyper& typer_;  // the source, kept alive by ra_
};

// A request body over a plain reader.
class ReaderBody final : public http::Body {
 public:
  explicit ReaderBody(std::shared_ptr<base::Reader> r) : r_(std::move(r)) {}
  base::Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
    // Close only stops reads that start after it; one already inside `r_` runs on. The flag is
    // atomic so that Close may come from another thread.
    if (closed_.load()) return base::Fail(base::Error(http::kErrClosed));
    return r_->Read(buf);
  }
  base::Error Close() override {
    closed_.store(true);
    return {};
  }

 private:
  std::shared_ptr<base::Reader> r_;
  std::atomic<bool> closed_{false};
};

// A body that the clean-up of UploadRequest can still reach after the request took it over.
class SharedBody final : public http::Body {
 public:
  // get_body has to return a unique_ptr while MadeBodies keeps a shared_ptr to the same document;
  // this wrapper lets both hold it.
  explicit SharedBody(std::shared_ptr<http::Body> inner) : inner_(std::move(inner)) {}
  base::Result<std::size_t> Read(std::span<std::uint8_t> buf) override { return inner_->Read(buf); }
  base::Error Close() override { return inner_->Close(); }

 private:
  std::shared_ptr<http::Body> inner_;
};

// The multipart bodies that one UploadRequest made, for its clean-up.
class MadeBodies {
 public:
  void Add(std::shared_ptr<MultipartBody> body) {
    std::lock_guard lock(mu_);
    bodies_.push_back(std::move(body));
  }
  void CloseAll() {
    std::vector<std::shared_ptr<MultipartBody>> bodies;
    {
      std::lock_guard lock(mu_);
      // The list is copied so that no Close runs under `mu_`, and an Add meanwhile does not wait
      // for one. The list is not emptied, so a second call closes the same bodies again.
      bodies = bodies_;
    }
    for (const auto& body : bodies) (void)body->Close();
  }

 private:
  std::mutex mu_;
  std::vector<std::shared_ptr<MultipartBody>> bodies_;  // guarded by mu_
};

// What a reproducible reader (a BytesReader, or no reader at all) reads from now on, kept
// apart from the reader itself; null for a reader that cannot be read again.
std::shared_ptr<const BytesReader> Reproduce(const base::Reader* r) {
  // No reader becomes an empty one here, which leaves null to mean only "cannot be read again".
  if (r == nullptr) return std::make_shared<const BytesReader>(std::string());
  if (const auto* bytes = dynamic_cast<const BytesReader*>(r)) return bytes->Snapshot();
  return nullptr;
}

// `out` carries `body` as it is, made again only when `recreate` and the body is reproducible.
void SetPlainBody(UploadBody& out, std::unique_ptr<base::Reader> body, bool recreate) {
  // `out.body` and `get_body` both stay empty; the length of 0 tells this apart from a body of
  // unknown length.
  if (body == nullptr) {
    out.content_length = 0;
    return;
  }
  if (const auto* bytes = dynamic_cast<const BytesReader*>(body.get())) {
    out.body = std::make_shared<http::StringBody>(std::string(bytes->Remaining()));
    out.content_length = static_cast<std::int64_t>(bytes->Remaining().size());
    if (recreate) {
      // The snapshot has its own offset and is only looked at through Remaining, never read, so
      // every call of get_body yields the full bytes.
      std::shared_ptr<const BytesReader> snapshot = bytes->Snapshot();
      out.get_body = [snapshot]() -> base::Result<std::unique_ptr<http::Body>> {
        return std::make_unique<http::StringBody>(std::string(snapshot->Remaining()));
      };
    }
    return;
  }
  out.body = std::make_shared<ReaderBody>(std::move(body));
  out.content_length = -1;
}

}  // namespace

base::Result<std::size_t> BytesReader::Read(std::span<std::uint8_t> buf) {
  const std::string_view rest = Remaining();
  if (rest.empty()) return base::Fail(base::Error(base::kErrEOF));
  const std::size_t n = std::min(buf.size(), rest.size());
  std::memcpy(buf.data(), rest.data(), n);
  off_ += n;
  return n;
}

std::unique_ptr<base::Reader> ReaderAtToReader(std::shared_ptr<const ReaderAt> ra, std::int64_t size) {
  // `typer` points at the source object and not at `ra`, so it remains valid when the pointer is
  // moved into the reader.
  if (const auto* typer = dynamic_cast<const halvaneapi::ContentTyper*>(ra.get())) {
    return std::make_unique<TypedSectionReader>(std::move(ra), size, *typer);
  }
  return std::make_unique<SectionReader>(std::move(ra), size);
}

MediaBuffer::MediaBuffer(std::unique_ptr<base::Reader> media, std::int64_t chunk_size)
    : media_(std::move(media)), capacity_(static_cast<std::size_t>(chunk_size)) {}

MediaChunk MediaBuffer::Chunk() {
  // A stored error bars further loads: after Next has dropped the last chunk, each call returns an
  // empty chunk with that same error.
  if (!err_ && (chunk_ == nullptr || chunk_->empty())) {
    auto data = std::make_shared<std::string>();
    std::size_t got = 0;
    // The loop stops at a full chunk without probing for the end. Eight bytes in chunks of 4 thus
    // give two full chunks without an error, then an empty one with kErrEOF.
    for (int empty_reads = 0; got < capacity_;) {
      // For a large chunk the requests run 64 KiB, 64 KiB, 128 KiB, 256 KiB and so on when each is
      // filled, the last one cut to the room left.
      const std::size_t want = std::min(capacity_ - got, std::max(got, kFirstChunkRead));
      base::Error err;
      // Reads straight into the string's storage, sparing a zero fill. The value returned becomes
      // the string's length, so returning `got` on failure keeps the earlier bytes and drops the
      // unwritten tail.
      data->resize_and_overwrite(got + want, [&](char* p, std::size_t) {
        base::Result<std::size_t> n = media_->Read({reinterpret_cast<std::uint8_t*>(p) + got, want});
        if (!n) {
          err = std::move(n.error());
          return got;
        }
        return got + std::min(*n, want);
      });
      const std::size_t n = data->size() - got;
      got = data->size();
      if (err) {
        err_ = std::move(err);
        break;
      }
      // Empty reads are counted over the whole load; a read that delivers bytes does not reset the
      // count. The limit keeps a reader that never delivers or fails from looping forever.
      if (n == 0 && ++empty_reads >= kMaxEmptyReads) {
        err_ = base::kErrNoProgress;
        break;
      }
    }
    // Gives back slack when the capacity exceeds one and a half times the data, as when 100 bytes
    // arrive in the 64 KiB first request.
    if (data->capacity() > data->size() + data->size() / 2) data->shrink_to_fit();
    chunk_ = std::move(data);
  }
  // Never destroyed, so the shared empty chunk stays usable even while static objects are torn
  // down at exit.
  static const auto* const kEmpty = new std::shared_ptr<const std::string>(std::make_shared<const std::string>());
  std::shared_ptr<const std::string> held = chunk_ ? chunk_ : *kEmpty;
  const auto size = static_cast<std::int64_t>(held->size());
  return {.reader = std::make_unique<BytesReader>(std::move(held), 0), .off = off_, .size = size, .err = err_};
}

void MediaBuffer::Next() {
  // Advances by the bytes held, not by the chunk size, so a short last chunk leaves `off_` at the
  // end of the data.
  if (chunk_ != nullptr) off_ += static_cast<std::int64_t>(chunk_->size());
  // Only this reference is dropped; readers handed out earlier share the string and can still be
  // read.
  chunk_.reset();
}

PreparedUpload PrepareUpload(std::unique_ptr<base::Reader> media, std::int64_t chunk_size) {
  if (chunk_size <= 0) return {.media = std::move(media), .buffer = nullptr, .singleChunk = true};
  auto buffer = std::make_shared<MediaBuffer>(std::move(media), chunk_size);
  // The loaded chunk stays in the buffer, so a later Chunk returns it without reading. A read
  // error other than the end gives false here and remains stored for whoever asks for the chunk
  // next.
  const bool single = base::Is(buffer->Chunk().err, base::kErrEOF);
  return {.media = nullptr, .buffer = std::move(buffer), .singleChunk = single};
}

std::shared_ptr<MediaInfo> NewInfoFromMedia(std::unique_ptr<base::Reader> media,
                                            std::span<const halvaneapi::MediaOptionPtr> options) {
  const halvaneapi::MediaOptions o = halvaneapi::ProcessMediaOptions(options);
  auto mi = std::make_shared<MediaInfo>();
  if (!o.ForceEmptyContentType) {
    mi->mType_ = o.ContentType;
    // Detection consumes the reader and hands one back, which has to replace `media` before
    // PrepareUpload takes it.
    if (mi->mType_.empty()) std::tie(media, mi->mType_) = hurm::DetermineContentType(std::move(media));
  }
  mi->chunkRetryDeadline_ = o.ChunkRetryDeadline;
  PreparedUpload p = PrepareUpload(std::move(media), o.ChunkSize);
  mi->media_ = std::move(p.media);
  mi->buffer_ = std::move(p.buffer);
  mi->singleChunk_ = p.singleChunk;
  return mi;
}

std::shared_ptr<MediaInfo> NewInfoFromResumableMedia(std::shared_ptr<const ReaderAt> media, std::int64_t size,
                                                     std::string media_type) {
  std::unique_ptr<base::Reader> r = ReaderAtToReader(std::move(media), size);
  if (media_type.empty()) std::tie(r, media_type) = hurm::DetermineContentType(std::move(r));
  auto mi = std::make_shared<MediaInfo>();
  mi->mType_ = std::move(media_type);
  mi->size_ = size;
  // Nothing is loaded into a chunk here and `singleChunk_` stays false, so even one byte of media
  // goes as a resumable upload.
  mi->buffer_ = std::make_shared<MediaBuffer>(std::move(r), kDefaultChunkSize);
  return mi;
}

void SetProgressUpdater(MediaInfo* mi, halvaneapi::ProgressUpdater pu) {
  if (mi != nullptr) mi->progressUpdater_ = std::move(pu);
}

base::Result<UploadBody> UploadRequest(MediaInfo* mi, http::Header& req_headers, std::unique_ptr<base::Reader> body) {
  UploadBody out;
  out.cleanup = [] {};
  if (mi == nullptr) {
    SetPlainBody(out, std::move(body), /*recreate=*/false);
    return out;
  }
  std::shared_ptr<base::Reader> media = mi->media_;
  // The buffered chunk comes as a BytesReader, so it can be reproduced even when the original
  // media could not.
  if (media == nullptr && mi->singleChunk_) media = mi->buffer_->Chunk().reader;
  // Null now means that the media is to follow in chunks, so this request carries the metadata
  // alone.
  if (media == nullptr) {
    SetPlainBody(out, std::move(body), /*recreate=*/true);
    if (mi->buffer_ != nullptr && !mi->mType_.empty()) req_headers.Set("X-Upload-Content-Type", mi->mType_);
    return out;
  }

  // Both readers are captured as they stand now, before the first document reads them.
  std::shared_ptr<const BytesReader> fb = Reproduce(body.get());
  std::shared_ptr<const BytesReader> fm = Reproduce(media.get());
  auto combined = combineBodyMedia(std::move(body), "application/json", std::move(media), mi->mType_);
  if (!combined) return base::Fail(combined.error());
  auto& [document, ctype] = *combined;
  auto made = std::make_shared<MadeBodies>();
  made->Add(document);
  // One reader that cannot be reproduced is enough to leave get_body empty, since the document
  // needs both parts.
  if (fb != nullptr && fm != nullptr) {
    // The boundary is captured because "Content-Type" names it: a document made again with another
    // one would not match the header already set.
    out.get_body = [fb, fm, made, mtype = mi->mType_,
                    boundary = boundaryOf(ctype)]() -> base::Result<std::unique_ptr<http::Body>> {
      // Fresh snapshots go into each document, leaving `fb` and `fm` unread for the next attempt.
      auto again = combineBodyMedia(fb->Snapshot(), "application/json", fm->Snapshot(), mtype, boundary);
      if (!again) return base::Fail(again.error());
      made->Add(again->first);
      return std::make_unique<SharedBody>(std::move(again->first));
    };
  }
  req_headers.Set("Content-Type", ctype);
  out.body = document;
  out.content_length = -1;
  // Shares `made` with get_body, so documents made after this point are closed too, provided that
  // cleanup runs after the last attempt.
  out.cleanup = [made] { made->CloseAll(); };
  return out;
}

}  // namespace cloud::transport::gensupport
