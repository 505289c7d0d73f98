// The upload row of the operations table: the object's content goes from the caller's writing
// end of a pipe to a task that sends it as the JSON API's media upload.
#include <thread>
#include <utility>

#include "base/base64/base64.h"
#include "base/format.h"
#include "cloud/storage/http_client.h"
#include "cloud/storage/internal/reader.h"
#include "cloud/storage/raw/call.h"

namespace cloud::storage {
namespace {

namespace halvaneapi = transport::halvaneapi;
namespace gensupport = transport::gensupport;

// Records the failure, fails the caller's writes with it and ends the task.
void fail(openWriterParams& p, PipeReader& pr, const base::Error& err) {
  if (p.setError) p.setError(err);
  pr.CloseWithError(err);
}

void uploadTask(const std::shared_ptr<const raw::Service>& service, const settings& s,
                const std::shared_ptr<openWriterParams>& params, std::unique_ptr<PipeReader> pr,
                std::vector<halvaneapi::MediaOptionPtr> mediaOpts) {
  openWriterParams& p = *params;
  // The outcome is recorded before anyone waiting on the signal wakes.
  struct closeLast {
    doneSignal* d;
    ~closeLast() {
      if (d != nullptr) d->Close();
    }
  } done{p.donec.get()};
  // The reading end outlives the call, so that writes fail with the upload's error, not with
  // the closing of a reading end the call dropped.
  std::shared_ptr<PipeReader> shared = std::move(pr);
  PipeReader& reader = *shared;

  raw::Object meta = toRawObject(p.attrs, p.bucket);
  if (p.sendCRC32C) meta.Crc32c = internal::encodeUint32(p.attrs.CRC32C);
  if (!p.attrs.MD5.empty()) meta.Md5Hash = base::base64::Encode(p.attrs.MD5);
  raw::ObjectsInsertCall call(service, p.bucket, std::move(meta));
  struct readerHandle final : base::Reader {
    std::shared_ptr<PipeReader> r;
    base::Result<std::size_t> Read(std::span<std::uint8_t> buf) override { return r->Read(buf); }
  };
  auto media = std::make_unique<readerHandle>();
  media->r = shared;
  call.Media(std::move(media), std::move(mediaOpts));
  call.Param("projection", "full").Param("name", p.attrs.Name).Context(p.ctx);
  call.ProgressUpdater([params](std::int64_t current, std::int64_t) {
    if (params->progress) params->progress(current);
  });
  if (!p.attrs.KMSKeyName.empty()) call.Param("kmsKeyName", p.attrs.KMSKeyName);
  if (!p.attrs.PredefinedACL.empty()) call.Param("predefinedAcl", p.attrs.PredefinedACL);

  std::optional<base::ByteView> key;
  if (!p.encryptionKey.empty()) key = base::ByteView(p.encryptionKey);
  if (base::Error err = setEncryptionHeaders(call.Header(), key, false)) return fail(p, reader, err);
  if (base::Error err = applyConds("NewWriter", -1, p.conds ? &*p.conds : nullptr, call)) {
    return fail(p, reader, err);
  }
  if (!s.userProject.empty()) call.Param("userProject", s.userProject);
  call.Header().Set("x-hlvn-api-client", xHlvnHeaderValue());

  // Retried only where a plain call would be; the attempt limit is not the upload's to keep.
  const retryConfig* rc = s.retry.get();
  const bool retried =
      ((rc == nullptr || rc->policy == RetryIdempotentCalls) && s.idempotent) || (rc && rc->policy == RetryAllCalls);
  if (retried) {
    gensupport::RetryConfig g;
    if (rc != nullptr) {
      g.Backoff = rc->backoff;
      g.ShouldRetry = rc->shouldRetry;
    }
    call.Retry(std::move(g));
  }

  base::Result<raw::Object> answer = call.Do();
  if (!answer) return fail(p, reader, answer.error());
  if (p.setObj) p.setObj(*newObject(&*answer));
}

}  // namespace

base::Result<std::unique_ptr<PipeWriter>> httpStorageClient::OpenWriter(std::shared_ptr<openWriterParams> params,
                                                                         std::span<const storageOptionPtr> opts) {
  if (params->append) return base::Fail(base::Errorf("storage: append not supported on HTTP Client; use gRPC"));
  const settings s = *callSettings(&settings_, opts);
  std::vector<halvaneapi::MediaOptionPtr> mediaOpts{halvaneapi::ChunkSize(params->chunkSize)};
  if (!params->attrs.ContentType.empty() || params->forceEmptyContentType) {
    mediaOpts.push_back(halvaneapi::ContentType(params->attrs.ContentType));
  }
  if (params->chunkRetryDeadline.count() != 0) {
    mediaOpts.push_back(halvaneapi::ChunkRetryDeadline(params->chunkRetryDeadline));
  }
  if (params->chunkTransferTimeout.count() != 0) {
    mediaOpts.push_back(halvaneapi::ChunkTransferTimeout(params->chunkTransferTimeout));
  }
  auto [pr, pw] = newPipe();
  if (!params->ctx) params->ctx = base::Background();
  std::thread(uploadTask, raw, s, params, std::move(pr), std::move(mediaOpts)).detach();
  return std::move(pw);
}

}  // namespace cloud::storage
