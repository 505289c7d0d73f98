/*
 * Produces a multipart/related document while it is being read and pulls the boundary back out of
 * a content type. combineBodyMedia settles the boundary and queues the metadata before the media.
 * Read then alternates between two sources: framing text built in pending_, and part bytes that go
 * straight from the part's reader into the caller's buffer. The end of a part's reader moves the
 * stage back to the header of the next part, until the closing boundary is out. An error is kept
 * in err_ and ends the document for good.
 */
#include "cloud/transport/gensupport/multipart.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "base/eof.h"
#include "base/format.h"
#include "base/io.h"
#include "base/strings.h"
#include "cloud/platform/http/errors.h"
#include "crypto/random.h"

namespace cloud::transport::gensupport {
namespace {

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

MultipartBody::MultipartBody(std::vector<Part> parts, std::string boundary)
    : parts_(std::move(parts)), boundary_(std::move(boundary)) {}

std::string MultipartBody::ContentType() const { return "multipart/related; boundary=" + boundary_; }

// A call returns as soon as it has some bytes, so one Read never mixes framing with part data and
// may fill less of the buffer than it could. An empty buffer gives 0 without touching the stage.
base::Result<std::size_t> MultipartBody::Read(std::span<std::uint8_t> buf) {
  if (closed_.load()) return base::Fail(base::Error(platform::http::kErrClosed));
  if (err_) return base::Fail(err_);
  if (buf.empty()) return 0;
  // The count of empty reads starts anew with each call and runs on across parts; the hundredth
  // empty answer within one call becomes kErrNoProgress.
  for (int empty_reads = 0;;) {
    if (pending_pos_ < pending_.size()) {
      const std::size_t n = std::min(buf.size(), pending_.size() - pending_pos_);
      std::memcpy(buf.data(), pending_.data() + pending_pos_, n);
      pending_pos_ += n;
      return n;
    }
    // The header stage appends to pending_, so it must start out empty.
    pending_.clear();
    pending_pos_ = 0;
    switch (stage_) {
      case Stage::kPartHeader: {
        // The framing of a part: the boundary line (after the line break that ends the part
        // before), its one header field, and the empty line that ends the header.
        if (part_ > 0) pending_ = "\r\n";
        // Past the last part only the closing line is left. Two parts end in a line break and
        // "--b--" for boundary b; a document of no parts is just "--b--" with no break before it.
        if (part_ == parts_.size()) {
          pending_ += "--" + boundary_ + "--\r\n";
          stage_ = Stage::kEnd;
          continue;
        }
        const std::string& type = parts_[part_].content_type;
        // Checked before the boundary line is built. The line break already in pending_ is never
        // handed out, because later calls stop at err_ first.
        if (type.find_first_of("\r\n") != std::string::npos) {
          err_ = base::Errorf("halvaneapi: CreatePart failed: %v",
                              base::Errorf("multipart: header value %q holds a line break", type));
          return base::Fail(err_);
        }
        pending_ += "--" + boundary_ + "\r\n";
        if (!type.empty()) pending_ += "Content-Type: " + type + "\r\n";
        pending_ += "\r\n";
        stage_ = Stage::kPartData;
        continue;
      }
      case Stage::kPartData: {
        base::Reader* reader = parts_[part_].reader.get();
        // Starting from the end-of-data error lets a null reader take the same path as a reader
        // that is exhausted at once.
        base::Result<std::size_t> n = base::Fail(base::Error(base::kErrEOF));
        if (reader != nullptr) n = reader->Read(buf);
        if (n && *n > 0) return n;
        if (n) {
          if (++empty_reads < kMaxEmptyReads) continue;
          n = base::Fail(base::Error(base::kErrNoProgress));
        }
        if (base::Is(n.error(), base::kErrEOF)) {
          ++part_;
          stage_ = Stage::kPartHeader;
          continue;
        }
        err_ = base::Errorf("halvaneapi: Copy failed: %v", n.error());
        return base::Fail(err_);
      }
      case Stage::kEnd:
        return base::Fail(base::Error(base::kErrEOF));
    }
  }
}

base::Error MultipartBody::Close() {
  // The lock only orders Close calls among themselves. Read looks at the atomic closed_ without
  // taking mu_, so Close does not wait for a Read that is blocked in a part's reader.
  std::lock_guard lock(mu_);
  if (pipeOpen_) {
    pipeOpen_ = false;
    closed_.store(true);
  }
  return {};
}

base::Result<std::pair<std::shared_ptr<MultipartBody>, std::string>> combineBodyMedia(
    std::shared_ptr<base::Reader> body, std::string_view body_type, std::shared_ptr<base::Reader> media,
    std::string_view media_type, std::string_view boundary) {
  std::string chosen(boundary);
  if (chosen.empty()) {
    base::Result<base::Bytes> random = crypto::RandomBytes(30);
    if (!random) return base::Fail(random.error());
    chosen = base::HexEncode(*random);
  }
  std::vector<MultipartBody::Part> parts;
  parts.push_back({std::move(body), std::string(body_type)});
  parts.push_back({std::move(media), std::string(media_type)});
  auto mr = std::make_shared<MultipartBody>(std::move(parts), std::move(chosen));
  // Taken before mr is moved into the result.
  std::string ctype = mr->ContentType();
  return std::make_pair(std::move(mr), std::move(ctype));
}

// Walks the parameters from one semicolon to the next. In "m/r;charset=x; BOUNDARY=abc" the first
// round reads charset and stops at the second semicolon, and the second round returns "abc".
std::string boundaryOf(std::string_view content_type) {
  std::string_view rest = content_type;
  for (;;) {
    const std::size_t semi = rest.find(';');
    if (semi == std::string_view::npos) return "";
    rest.remove_prefix(semi + 1);
    const std::size_t eq = rest.find('=');
    if (eq == std::string_view::npos) return "";
    const std::string_view name = base::TrimSpace(rest.substr(0, eq));
    rest.remove_prefix(eq + 1);
    // When only blanks are left, the search gives npos, and the minimum cuts that down to the
    // remaining length that remove_prefix allows.
    rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of(" \t")));
    std::string value;
    if (!rest.empty() && rest[0] == '"') {
      std::size_t i = 1;
      for (; i < rest.size() && rest[i] != '"'; ++i) {
        // A backslash makes the next character literal, so an escaped quote does not end the
        // value.
        if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
        value += rest[i];
      }
      if (i == rest.size()) return "";  // an unterminated quote
      rest.remove_prefix(i + 1);
    } else {
      const std::size_t end = std::min(rest.size(), rest.find(';'));
      value = std::string(base::TrimSpace(rest.substr(0, end)));
      // The semicolon itself stays in rest, because the next round looks for it.
      rest.remove_prefix(end);
    }
    if (EqualFold(name, "boundary")) return value;
  }
}

}  // namespace cloud::transport::gensupport
