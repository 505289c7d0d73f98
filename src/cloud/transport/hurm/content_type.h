// Content types of upload media: a reader that states its own type keeps it; any other reader
// is wrapped in a ContentSniffer, which reads the first bytes ahead, judges their type
// (DetectContentType) and still hands every byte to its reader in order.
//
// A ContentSniffer belongs to one upload and is read by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/reader.h"

namespace cloud::transport::hurm {

class ContentSniffer final : public base::Reader {
 public:
  // REQUIRES: `r` is not null.
  explicit ContentSniffer(std::unique_ptr<base::Reader> r) : r_(std::move(r)) {}

  // The detected type; nothing when reading ahead failed. Reads ahead on the first call.
  std::optional<std::string> ContentType();
  // The bytes read ahead first, then the error met while reading ahead (on every later call),
  // then the wrapped reader's own reads.
  base::Result<std::size_t> Read(std::span<std::uint8_t> buf) override;

 private:
  // Reads up to kSniffLength bytes ahead, once.
  void Sniff();

  std::unique_ptr<base::Reader> r_;
  std::vector<std::uint8_t> start_;  // read ahead, not handed out yet (from start_pos_ on)
  std::size_t start_pos_ = 0;
  base::Error err_;     // met while reading ahead; the end of the data is not kept
  std::string ctype_;   // set when reading ahead succeeded
  bool sniffed_ = false;
};

// The reader to read from now on and the media's content type. A reader that is a
// halvaneapi::ContentTyper comes back unchanged with its own type; any other comes back
// wrapped in a ContentSniffer, with the detected type, or "" when reading ahead failed (the
// sniffer's first Read then reports that failure).
// REQUIRES: `media` is not null.
std::pair<std::unique_ptr<base::Reader>, std::string> DetermineContentType(std::unique_ptr<base::Reader> media);

}  // namespace cloud::transport::hurm
