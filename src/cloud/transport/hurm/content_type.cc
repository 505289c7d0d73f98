/*
 * Finds the content type of a reader's data without losing any of it. DetermineContentType asks a
 * reader that states its type and wraps any other in a ContentSniffer. The sniffer's first use,
 * through ContentType or Read, fills a buffer from the wrapped reader; Read then serves that
 * buffer, next a kept error, and only after that the wrapped reader.
 */
#include "cloud/transport/hurm/content_type.h"

#include <algorithm>

#include "base/eof.h"
#include "base/io.h"
#include "cloud/transport/halvaneapi/content_typer.h"
#include "cloud/transport/hurm/sniff.h"

namespace cloud::transport::hurm {

void ContentSniffer::Sniff() {
  sniffed_ = true;
  start_.resize(kSniffLength);
  std::size_t have = 0;
  int empty_reads = 0;
  while (have < start_.size()) {
    auto n = r_->Read(std::span(start_).subspan(have));
    if (!n) {
      if (!base::Is(n.error(), base::kErrEOF)) err_ = n.error();
      break;
    }
    if (*n == 0) {
      // A read of 0 bytes is tolerated, but 100 in a row stop the loop, which could otherwise spin
      // forever.
      if (++empty_reads == 100) {
        err_ = base::kErrNoProgress;
        break;
      }
      continue;
    }
    empty_reads = 0;
    have += *n;
  }
  // Bytes that arrived before a failure are kept, so Read hands them out before it reports the
  // error.
  start_.resize(have);
  if (!err_) ctype_ = DetectContentType(start_);
}

std::optional<std::string> ContentSniffer::ContentType() {
  if (!sniffed_) Sniff();
  if (err_ || ctype_.empty()) return std::nullopt;
  return ctype_;
}

base::Result<std::size_t> ContentSniffer::Read(std::span<std::uint8_t> buf) {
  if (!sniffed_) Sniff();
  if (start_pos_ < start_.size()) {
    std::size_t n = std::min(buf.size(), start_.size() - start_pos_);
    std::copy_n(start_.begin() + start_pos_, n, buf.begin());
    start_pos_ += n;
    if (start_pos_ == start_.size()) {
      start_.clear();
      start_.shrink_to_fit();
      start_pos_ = 0;
    }
    return n;
  }
  if (err_) return base::Fail(err_);
  return r_->Read(buf);
}

std::pair<std::unique_ptr<base::Reader>, std::string> DetermineContentType(std::unique_ptr<base::Reader> media) {
  if (const auto* typer = dynamic_cast<const halvaneapi::ContentTyper*>(media.get())) {
    std::string type = typer->ContentType();
    return {std::move(media), std::move(type)};
  }
  auto sniffer = std::make_unique<ContentSniffer>(std::move(media));
  std::string type = sniffer->ContentType().value_or("");
  return {std::move(sniffer), std::move(type)};
}

}  // namespace cloud::transport::hurm
