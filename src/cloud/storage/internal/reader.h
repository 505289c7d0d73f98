// The ranged object reader of the object-storage client (its HTTP transport builds it): the answer to a read request parsed into the reader's attributes,
// the body streamed to the caller with its CRC-32C folded in as it passes, and the transfer
// reopened at the first unseen byte when the connection fails in the middle.
//
// A reader is used by one thread at a time; Read, WriteTo and Close take no lock. The reopen
// function it holds changes the request it was made from, so its transfers never overlap.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "cloud/platform/http/request.h"
#include "cloud/storage/storage.h"

namespace cloud::storage::internal {

// The 32-bit value that padded standard Base64 `text` encodes in 4 big-endian bytes;
// "storage: %q does not encode a 32-bit value" (the decoded bytes) for any other length.
base::Result<std::uint32_t> decodeUint32(std::string_view text);
// The padded standard Base64 of the 4 big-endian bytes of `u` (eight characters).
std::string encodeUint32(std::uint32_t u);

// Given the count of bytes already delivered and the failure that broke the body, a fresh answer
// whose body continues the transfer at the first unseen byte, or why there is none (the retry
// policy's verdict on the failure, or an answer that does not continue the same bytes).
using reopenFunc =
    std::function<base::Result<platform::http::Response>(std::int64_t seen, const base::Error& cause)>;

// The body reader: one answer's body after another, the running CRC of what they delivered.
class httpReader {
 public:
  // `limit`: the bytes the read delivers in all, -1 when only the body's end tells.
  httpReader(std::unique_ptr<platform::http::Body> body, reopenFunc reopen, bool checkCRC, std::uint32_t wantCRC,
             std::int64_t limit = -1)
      : body_(std::move(body)), reopen_(std::move(reopen)), checkCRC_(checkCRC), wantCRC_(wantCRC), limit_(limit) {}
  ~httpReader();

  // Fills `p` from the current body, never beyond `limit` bytes in all. A body failure other
  // than its end, or an end short of `limit`, reopens at `seen` and goes on with the new body.
  // At the end: "storage: bad CRC on read: got %d, want %d" when the CRC is checked and
  // differs, else base::kErrEOF.
  base::Result<std::size_t> Read(std::span<std::uint8_t> p);
  base::Error Close();
  std::int64_t seen() const { return seen_; }

 private:
  base::Error end() const;

  std::unique_ptr<platform::http::Body> body_;
  std::int64_t seen_ = 0;
  reopenFunc reopen_;
  bool checkCRC_;
  std::uint32_t wantCRC_;
  std::uint32_t gotCRC_ = 0;
  std::int64_t limit_;
};

// The reader the HTTP transport hands out.
class objectReader final : public Reader {
 public:
  objectReader(ReaderObjectAttrs attrs, std::optional<std::map<std::string, std::string>> metadata,
               std::int64_t remain, bool checkCRC, std::unique_ptr<httpReader> reader);

  base::Result<std::size_t> Read(std::span<std::uint8_t> buf) override;
  base::Result<std::int64_t> WriteTo(const WriteFunc& w) override;
  // Closes the body and ends the reader's span with the close's error.
  base::Error Close() override;
  const ReaderObjectAttrs& Attrs() const override { return attrs_; }
  std::int64_t Remain() const override { return remain_; }
  const std::map<std::string, std::string>* Metadata() const override {
    return metadata_ ? &*metadata_ : nullptr;
  }
  std::string ReadHandle() override;

  bool checkCRC() const { return checkCRC_; }
  // The context whose span the reader ends when it is closed.
  void setContext(base::ContextPtr ctx) { ctx_ = std::move(ctx); }

 private:
  ReaderObjectAttrs attrs_;
  std::optional<std::map<std::string, std::string>> metadata_;
  std::int64_t remain_;
  bool checkCRC_;
  std::unique_ptr<httpReader> reader_;
  base::ContextPtr ctx_;
  std::mutex mu_;  // guards handle_
  std::optional<std::string> handle_;
};

// What parseReadResponse needs of the request besides the answer.
struct readResponseParams {
  // The length asked for (0: attributes only; negative: to the end).
  std::int64_t length = -1;
  // The generation the reader reads, as the answer fixed it.
  std::int64_t gen = -1;
  // Bytes of a whole-object answer dropped before the first one delivered (a range that the
  // answer ignored): the start offset, and no CRC check.
  std::int64_t skipped = 0;
  // The bytes the reader delivers in all, -1 to the body's end; fewer than the answer's whole
  // body means no CRC check.
  std::int64_t limit = -1;
};

// The reader of answer `res` (a 2xx to a read), with `reopen` kept for its body. Errors:
// "storage: invalid Content-Range %q" (and "...: %w" for a bad start), and the parse errors of
// "X-Hlvn-Metageneration" and "Last-Modified"; the body is closed on every error.
base::Result<std::unique_ptr<objectReader>> parseReadResponse(platform::http::Response res,
                                                              const readResponseParams& params, reopenFunc reopen);

// A "Content-Range" header: "bytes <first>-<last>/<total>", or "bytes */<total>" (no range).
struct contentRange {
  bool hasRange = false;
  std::int64_t first = 0, last = -1, total = 0;
};
// The header parsed; "storage: invalid Content-Range %q" (blanks around it removed), or
// "storage: invalid Content-Range %q: %w" for a first byte that is not a number.
base::Result<contentRange> parseContentRange(std::string_view header);

// The answer is the decompressed or compressed whole of a gzip-stored object, whatever range
// was asked for.
bool isDecompressiveTranscoding(const platform::http::Response& res);
// The server decompressed the stored object for this answer.
bool uncompressedByServer(const platform::http::Response& res);

// When `res` carries a gzip-encoded body, replaces the body with its decoded stream and hides
// the encoding: Content-Encoding and Content-Length are removed, content_length becomes -1 and
// `uncompressed` is set. Any other answer is left as it is.
void decodeGzipResponse(platform::http::Response& res);

// The shared empty body of zero-length reads (its Close does nothing).
std::unique_ptr<platform::http::Body> emptyBody();

}  // namespace cloud::storage::internal
