// Media for the upload tests: binary bytes with line breaks of every kind, and a reader that
// hands out its data in small reads and then ends or fails.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <string_view>

#include "base/eof.h"
#include "base/reader.h"

namespace cloud::transport::gensupport::testing {

// `n` bytes that sniff as "application/octet-stream", with "\r\n", "\n", "\r" and "--" among
// them, so framing faults show.
inline std::string Media(std::size_t n) {
  std::mt19937_64 gen(7);
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>(gen() >> 56);
  constexpr std::string_view kBreaks = "\r\n\n\r--\r\n";
  for (std::size_t i = 0; i + kBreaks.size() < n; i += 4099) out.replace(i, kBreaks.size(), kBreaks);
  return out;
}

// Hands out its data at most `per_read` bytes a read, then `err` on every read.
class ScriptedReader final : public base::Reader {
 public:
  ScriptedReader(std::string data, base::Error err = base::kErrEOF, std::size_t per_read = SIZE_MAX)
      : data_(std::move(data)), err_(std::move(err)), per_read_(per_read) {}
  base::Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
    if (off_ == data_.size()) return base::Fail(err_);
    const std::size_t n = std::min({buf.size(), per_read_, data_.size() - off_});
    std::memcpy(buf.data(), data_.data() + off_, n);
    off_ += n;
    return n;
  }

 private:
  std::string data_;
  base::Error err_;
  std::size_t per_read_;
  std::size_t off_ = 0;
};

}  // namespace cloud::transport::gensupport::testing
