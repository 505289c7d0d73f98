// The body of a single-request upload: a multipart/related document of the JSON metadata and the
// media, made as it is read.
//
// MultipartBody produces, part by part, the part's header, the bytes of the part's reader and at
// the end the closing boundary, each when a Read asks for more. It starts no thread and holds
// nothing but the bytes of one part header. One thread reads it; Close may come from any thread
// (a Read blocked inside a part's reader ends when that reader returns).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/reader.h"
#include "base/result.h"
#include "cloud/platform/http/body.h"

namespace cloud::transport::gensupport {

// A reader that keeps answering with no bytes and no error is given up on after this many reads,
// by a multipart body's parts and by the loading of a media chunk alike.
inline constexpr int kMaxEmptyReads = 100;

class MultipartBody final : public platform::http::Body {
 public:
  struct Part {
    std::shared_ptr<base::Reader> reader;  // null: an empty part
    std::string content_type;              // empty: the part has no header at all
  };

  // REQUIRES: `boundary` is a valid multipart boundary.
  MultipartBody(std::vector<Part> parts, std::string boundary);

  // The document's bytes in order, then base::kErrEOF. A part whose type holds a line break
  // fails with "halvaneapi: CreatePart failed: %v", a part's read error with
  // "halvaneapi: Copy failed: %v"; either is then returned by every later Read. After Close,
  // Read fails with http::kErrClosed.
  base::Result<std::size_t> Read(std::span<std::uint8_t> buf) override;
  // Closes the reading end the first time; later calls do nothing. Never fails.
  base::Error Close() override;

  // "multipart/related; boundary=<boundary>".
  std::string ContentType() const;
  const std::string& boundary() const { return boundary_; }

 private:
  enum class Stage { kPartHeader, kPartData, kEnd };

  std::vector<Part> parts_;
  std::string boundary_;
  Stage stage_ = Stage::kPartHeader;
  std::size_t part_ = 0;         // the part being written
  std::string pending_;          // framing bytes not handed out yet (from pending_pos_ on)
  std::size_t pending_pos_ = 0;
  base::Error err_;              // the failure every later Read returns
  std::mutex mu_;                // guards pipeOpen_
  bool pipeOpen_ = true;
  std::atomic<bool> closed_{false};
};

// The multipart document of `body` (type `body_type`) and then `media` (type `media_type`) with
// its content type. An empty `boundary` means a new random one: 30 bytes of the cryptographic
// random source in lower-case hexadecimal. Fails only when the random source does.
base::Result<std::pair<std::shared_ptr<MultipartBody>, std::string>> combineBodyMedia(
    std::shared_ptr<base::Reader> body, std::string_view body_type, std::shared_ptr<base::Reader> media,
    std::string_view media_type, std::string_view boundary = {});

// The "boundary" parameter of a multipart content type ("" when it has none or the text is not
// a media type with parameters). The parameter name is matched in any letter case; a quoted
// value is unquoted.
std::string boundaryOf(std::string_view content_type);

}  // namespace cloud::transport::gensupport
