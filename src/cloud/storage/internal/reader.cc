/*
 * Turns the HTTP answer to an object read into a reader that streams its body. parseReadResponse
 * works out size, offset, CRC and metadata from the headers, then hands the body to an httpReader
 * wrapped in an objectReader. Each Read passes from objectReader, which counts down the remaining
 * bytes, to httpReader, which counts delivered bytes, extends the CRC and swaps in a reopened body
 * when a transfer breaks. A gzip body can first be wrapped by decodeGzipResponse; that has to
 * happen before parsing, because the parse looks at the headers and flag it changes.
 */
#include "cloud/storage/internal/reader.h"

#include <zlib.h>

#include <array>
#include <utility>
#include <vector>

#include "base/base64/base64.h"
#include "base/crc32c/crc32c.h"
#include "base/eof.h"
#include "base/flag/parse.h"
#include "base/format.h"
#include "base/io.h"
#include "base/strings.h"
#include "cloud/transport/cloudlib/trace/trace.h"

namespace cloud::storage {

// ---- The Reader interface's defaults ----

namespace {
// An EOF that carries a cause counts as a failure, so a broken transfer that merely wraps EOF is
// not taken for a complete read.
bool IsEndOfStreamError(const base::Error& err) { return !err.cause() && base::Is(err, base::kErrEOF); }
}  // namespace

// Pumps Read into `w` through one reused buffer, so the span given to `w` holds its bytes only
// until the next round. The total comes back only on a clean end; on a failure the error replaces
// it, even if bytes were already written.
base::Result<std::int64_t> Reader::WriteTo(const WriteFunc& w) {
  std::vector<std::uint8_t> buf(32 * 1024);
  std::int64_t total = 0;
  for (;;) {
    base::Result<std::size_t> n = Read(buf);
    if (!n) {
      if (IsEndOfStreamError(n.error())) return total;
      return base::Fail(n.error());
    }
    base::Result<std::size_t> m = w(std::span<const std::uint8_t>(buf.data(), *n));
    if (!m) return base::Fail(m.error());
    total += static_cast<std::int64_t>(*m);
    // A writer that takes fewer bytes than offered stops the copy, since the next Read would
    // overwrite the rest of the buffer.
    if (*m != *n) return base::Fail(base::kErrShortWrite);
  }
}

const ReaderObjectAttrs& Reader::Attrs() const {
  // Allocated once and not deleted, so the returned reference stays valid even while other statics
  // are being destroyed.
  static const ReaderObjectAttrs* const none = new ReaderObjectAttrs();
  return *none;
}

}  // namespace cloud::storage

namespace cloud::storage::internal {
namespace http = platform::http;

namespace {

// The end of the stream itself, not an error that merely wraps it.
bool IsEndOfStream(const base::Error& err) { return !err.cause() && base::Is(err, base::kErrEOF); }

class EmptyBody final : public http::Body {
 public:
  base::Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
    // An empty buffer yields 0 rather than the end of the stream; GzipBody and httpReader keep the
    // same rule.
    if (buf.empty()) return 0;
    return base::Fail(base::kErrEOF);
  }
  base::Error Close() override { return base::Error(); }
};

// The decoded stream of a gzip body, inflated as it is read.
class GzipBody final : public http::Body {
 public:
  explicit GzipBody(std::unique_ptr<http::Body> inner) : inner_(std::move(inner)) {
    // 16 + MAX_WBITS: a gzip wrapper, not a zlib one.
    ok_ = inflateInit2(&z_, 16 + MAX_WBITS) == Z_OK;
  }
  ~GzipBody() override {
    // inflateEnd may run only on a stream that inflateInit2 set up, which is what ok_ records.
    if (ok_) inflateEnd(&z_);
  }

  base::Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
    if (buf.empty()) return 0;
    if (!ok_) return base::Fail(base::Error("gzip: cannot start the decoder"));
    if (done_) return base::Fail(base::kErrEOF);
    for (;;) {
      // Refills only once the decoder has used up its input: z_.next_in points into in_, and an
      // earlier read would overwrite compressed bytes not yet inflated. After the inner end,
      // inner_eof_ keeps the body from being read again.
      if (z_.avail_in == 0 && !inner_eof_) {
        base::Result<std::size_t> n = inner_->Read(in_);
        if (!n) {
          if (!IsEndOfStream(n.error())) return base::Fail(n.error());
          inner_eof_ = true;
        } else {
          z_.next_in = in_.data();
          z_.avail_in = static_cast<uInt>(*n);
        }
      }
      z_.next_out = buf.data();
      z_.avail_out = static_cast<uInt>(std::min<std::size_t>(buf.size(), 1u << 30));
      const int rc = inflate(&z_, Z_NO_FLUSH);
      const std::size_t got = buf.size() - z_.avail_out;
      if (rc == Z_STREAM_END) {
        // Decoded bytes that arrive together with the end go out first; done_ makes the following
        // call report EOF.
        done_ = true;
        if (got > 0) return got;
        return base::Fail(base::kErrEOF);
      }
      // Z_BUF_ERROR only says that no progress was possible with the input at hand, so the loop
      // goes round for more instead of failing.
      if (rc != Z_OK && rc != Z_BUF_ERROR) {
        return base::Fail(base::Errorf("gzip: invalid compressed data: %s", z_.msg ? z_.msg : "error"));
      }
      // Returns as soon as something was decoded, without waiting for a full buffer. A round that
      // consumed only header bytes gives 0 here and continues, so the caller does not see an empty
      // read.
      if (got > 0) return got;
      // The compressed data stopped before its end marker: reporting a plain EOF would pass a
      // truncated object off as whole.
      if (inner_eof_ && z_.avail_in == 0) return base::Fail(base::kErrUnexpectedEOF);
    }
  }

  base::Error Close() override { return inner_->Close(); }

 private:
  std::unique_ptr<http::Body> inner_;
  z_stream z_{};
  bool ok_ = false;
  bool done_ = false;
  bool inner_eof_ = false;
  std::array<std::uint8_t, 32 * 1024> in_{};
};

base::Error InvalidContentRange(std::string_view cr) { return base::Errorf("storage: invalid Content-Range %q", cr); }

}  // namespace

// ---- CRC values on the wire ----

base::Result<std::uint32_t> decodeUint32(std::string_view text) {
  base::Result<base::Bytes> b = base::base64::Decode(text);
  if (!b) return base::Fail(b.error());
  // Valid Base64 of another length is refused here, which keeps the four indexed reads below in
  // bounds.
  if (b->size() != 4) {
    return base::Fail(base::Errorf("storage: %q does not encode a 32-bit value",
                                   std::string_view(reinterpret_cast<const char*>(b->data()), b->size())));
  }
  const base::Bytes& v = *b;
  // Each byte is widened to unsigned before the shift; as a promoted int, a first byte of 0x80 or
  // more would shift into the sign bit. Bytes e3 06 92 83 give 0xe3069283.
  return (std::uint32_t{v[0]} << 24) | (std::uint32_t{v[1]} << 16) | (std::uint32_t{v[2]} << 8) | std::uint32_t{v[3]};
}

std::string encodeUint32(std::uint32_t u) {
  const std::uint8_t b[4] = {static_cast<std::uint8_t>(u >> 24), static_cast<std::uint8_t>(u >> 16),
                             static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u)};
  return base::base64::Encode(base::ByteView(b, 4));
}

// ---- Answers ----

bool isDecompressiveTranscoding(const http::Response& res) {
  // Either header is enough: the first marks a body still compressed, the second an object stored
  // as gzip even if the body arrives decoded.
  return res.header.Get("Content-Encoding") == "gzip" || res.header.Get("X-Hlvn-Stored-Content-Encoding") == "gzip";
}

bool uncompressedByServer(const http::Response& res) {
  return res.header.Get("X-Hlvn-Stored-Content-Encoding") == "gzip" && res.header.Get("Content-Encoding") != "gzip";
}

void decodeGzipResponse(http::Response& res) {
  // Once Content-Encoding is removed below, a second call returns here, so the body is not wrapped
  // twice.
  if (res.header.Get("Content-Encoding") != "gzip" || res.body == nullptr) return;
  res.body = std::make_unique<GzipBody>(std::move(res.body));
  res.header.Del("Content-Encoding");
  res.header.Del("Content-Length");
  // The announced length counted compressed bytes. With -1, and no limit given, the reader's
  // remaining count is unknown too.
  res.content_length = -1;
  res.uncompressed = true;
}

std::unique_ptr<http::Body> emptyBody() { return std::make_unique<EmptyBody>(); }

base::Result<contentRange> parseContentRange(std::string_view header) {
  const std::string_view cr = base::TrimSpace(header);
  // For "bytes 100-104/1000" the slash is at 13 and the dash at 9, so the pieces are "1000", then
  // "100" from position 6, then "104" from position 10.
  const std::size_t slash = cr.rfind('/');
  if (!cr.starts_with("bytes ") || slash == std::string_view::npos) return base::Fail(InvalidContentRange(cr));
  base::Result<std::int64_t> total = base::flag::ParseDecimal(cr.substr(slash + 1));
  if (!total) return base::Fail(InvalidContentRange(cr));
  contentRange out{.total = *total};
  if (const std::size_t dash = cr.find('-'); dash != std::string_view::npos) {
    // Without this check `slash - dash - 1`, which is unsigned, would wrap around for a dash that
    // follows the slash.
    if (dash > slash) return base::Fail(InvalidContentRange(cr));
    base::Result<std::int64_t> first = base::flag::ParseDecimal(cr.substr(6, dash - 6));
    if (!first) return base::Fail(base::Errorf("storage: invalid Content-Range %q: %w", cr, first.error()));
    base::Result<std::int64_t> last = base::flag::ParseDecimal(cr.substr(dash + 1, slash - dash - 1));
    if (!last) return base::Fail(InvalidContentRange(cr));
    out.hasRange = true;
    out.first = *first;
    out.last = *last;
  }
  return out;
}

base::Result<std::unique_ptr<objectReader>> parseReadResponse(http::Response res, const readResponseParams& params,
                                                              reopenFunc reopen) {
  // Closes the body on the way out. It works on `res`, so each use has to come before the body is
  // moved into the httpReader at the end.
  auto fail = [&res](base::Error err) -> base::Result<std::unique_ptr<objectReader>> {
    if (res.body) (void)res.body->Close();
    return base::Fail(std::move(err));
  };

  // Size and start offset.
  std::int64_t size = res.content_length;
  std::int64_t startOffset = params.skipped;
  // On a partial answer content_length covers just the part sent, so the object's size comes from
  // the header: "bytes 100-104/1000" gives size 1000 and start 100 for a body of 5 bytes.
  if (res.status_code == 206) {
    base::Result<contentRange> cr = parseContentRange(res.header.Get("Content-Range"));
    if (!cr) return fail(cr.error());
    size = cr->total;
    startOffset = cr->first;
  }

  // The CRC: the first "crc32c=" piece that decodes.
  bool found = false;
  std::uint32_t crc = 0;
  for (const std::string& value : res.header.Values("X-Hlvn-Hash")) {
    std::string_view rest = value;
    while (!found) {
      const std::size_t comma = rest.find(',');
      // Without a comma the count is npos and the piece is all that is left. A piece that does not
      // decode is passed over, and the search goes on to the next piece or header value.
      const std::string_view piece = rest.substr(0, comma);
      if (piece.starts_with("crc32c=")) {
        if (base::Result<std::uint32_t> v = decodeUint32(piece.substr(7))) {
          crc = *v;
          found = true;
        }
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    if (found) break;
  }
  const bool decompressed = res.uncompressed || uncompressedByServer(res);
  // The bytes read are the bytes the CRC covers only for a whole, untransformed answer.
  const bool whole = params.skipped == 0 && (params.limit < 0 || params.limit == res.content_length);
  // When the check is off, a CRC that was found is still reported in the attributes. With a limit
  // of 3 on a 5-byte answer, for instance, the sum of the 3 bytes could not be compared with the
  // one for all 5.
  const bool checkCRC = found && params.length != 0 && res.status_code != 206 && !decompressed && whole;

  std::int64_t remain = params.limit >= 0 ? params.limit : res.content_length;
  // An attributes-only read drops the transfer at once; the empty body then answers reads with
  // EOF.
  if (params.length == 0) {
    if (res.body) (void)res.body->Close();
    res.body = emptyBody();
    remain = 0;
  }

  std::int64_t metageneration = 0;
  if (const std::string m = res.header.Get("X-Hlvn-Metageneration"); !m.empty()) {
    base::Result<std::int64_t> v = base::flag::ParseDecimal(m);
    if (!v) return fail(v.error());
    metageneration = *v;
  }

  platform::walltime::Time lastModified;
  if (const std::string lm = res.header.Get("Last-Modified"); !lm.empty()) {
    base::Result<platform::walltime::Time> t = platform::walltime::ParseHTTPDate(lm);
    if (!t) return fail(t.error());
    lastModified = *t;
  }

  std::map<std::string, std::string> metadata;
  constexpr std::string_view kMetaPrefix = "X-Hlvn-Meta-";
  for (const auto& [name, values] : res.header) {
    // The prefix match is case-sensitive, the key is whatever follows it, and of repeated headers
    // only the first value is kept.
    if (name.starts_with(kMetaPrefix) && !values.empty()) metadata[name.substr(kMetaPrefix.size())] = values.front();
  }

  ReaderObjectAttrs attrs{
      .Size = size,
      .StartOffset = startOffset,
      .ContentType = res.header.Get("Content-Type"),
      .ContentEncoding = res.header.Get("Content-Encoding"),
      .CacheControl = res.header.Get("Cache-Control"),
      .LastModified = lastModified,
      .Generation = params.gen,
      .Metageneration = metageneration,
      .CRC32C = crc,
      .Decompressed = decompressed,
  };
  auto body = std::make_unique<httpReader>(std::move(res.body), std::move(reopen), checkCRC, crc, params.limit);
  return std::make_unique<objectReader>(std::move(attrs), std::move(metadata), remain, checkCRC, std::move(body));
}

// ---- Reading ----

httpReader::~httpReader() {
  if (body_) (void)body_->Close();
}

base::Result<std::size_t> httpReader::Read(std::span<std::uint8_t> p) {
  while (!p.empty()) {
    std::span<std::uint8_t> room = p;
    // Clips the read to what is left: with a limit of 5 and 3 bytes seen, a 10-byte buffer is cut
    // to 2. At the limit the read ends without asking the body for its EOF.
    if (limit_ >= 0) {
      const std::int64_t left = limit_ - seen_;
      if (left <= 0) return base::Fail(end());
      if (std::cmp_less(left, room.size())) room = room.first(static_cast<std::size_t>(left));
    }
    base::Result<std::size_t> m = body_->Read(room);
    if (m) {
      seen_ += static_cast<std::int64_t>(*m);
      // The sum runs on across reopened bodies, which is right only because each one starts at
      // byte seen_.
      if (checkCRC_) gotCRC_ = base::crc32c::Extend(gotCRC_, std::span<const std::uint8_t>(room.data(), *m));
      return *m;
    }
    base::Error cause = m.error();
    if (IsEndOfStream(cause)) {
      if (limit_ < 0) return base::Fail(end());
      // The body ended short of the bytes its answer announced.
      cause = base::kErrUnexpectedEOF;
    }
    base::Result<http::Response> res = reopen_(seen_, cause);
    if (!res) return base::Fail(res.error());
    (void)body_->Close();
    // The old body is replaced only after a successful reopen, so body_ still owns a body when
    // reopening fails. The loop then reads again into the same `p`.
    body_ = std::move(res->body);
  }
  return 0;
}

base::Error httpReader::end() const {
  // Reached only at the end of the data, when gotCRC_ covers every byte delivered; a mismatch
  // takes the place of EOF.
  if (checkCRC_ && gotCRC_ != wantCRC_) {
    return base::Errorf("storage: bad CRC on read: got %d, want %d", gotCRC_, wantCRC_);
  }
  return base::kErrEOF;
}

base::Error httpReader::Close() {
  if (!body_) return base::Error();
  return body_->Close();
}

objectReader::objectReader(ReaderObjectAttrs attrs, std::optional<std::map<std::string, std::string>> metadata,
                           std::int64_t remain, bool checkCRC, std::unique_ptr<httpReader> reader)
    : attrs_(std::move(attrs)),
      metadata_(std::move(metadata)),
      remain_(remain),
      checkCRC_(checkCRC),
      reader_(std::move(reader)) {}

base::Result<std::size_t> objectReader::Read(std::span<std::uint8_t> buf) {
  base::Result<std::size_t> n = reader_->Read(buf);
  // -1 stands for an unknown length and is left alone; a failed read does not change the count
  // either.
  if (n && remain_ != -1) remain_ -= static_cast<std::int64_t>(*n);
  return n;
}

// The inherited loop calls the virtual Read, so the remaining count and the CRC are kept up here
// as well.
base::Result<std::int64_t> objectReader::WriteTo(const WriteFunc& w) { return Reader::WriteTo(w); }

base::Error objectReader::Close() {
  if (!reader_) return base::Error();
  base::Error err = reader_->Close();
  if (ctx_) {
    transport::cloudlib::trace::EndSpan(ctx_, err);
    // Dropping the context keeps a second Close from ending the same span twice.
    ctx_.reset();
  }
  return err;
}

std::string objectReader::ReadHandle() {
  std::lock_guard lock(mu_);
  if (!handle_) handle_.emplace();
  return *handle_;
}

}  // namespace cloud::storage::internal
