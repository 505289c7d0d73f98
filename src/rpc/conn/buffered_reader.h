// rpc::BufferedReader: a socket read through one 4096-byte buffer, so that the handshake can
// read the HTTP reply line by line and the frame reader then sees the bytes that followed it.
// One reader at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/reader.h"
#include "cloud/transport/ssa/netconn/netconn.h"

namespace rpc {

class BufferedReader final : public base::Reader {
 public:
  static constexpr std::size_t kSize = 4096;
  // `socket` must outlive the reader.
  explicit BufferedReader(cloud::transport::ssa::netconn::Conn& socket) : socket_(socket) {}
  // Buffered bytes first; otherwise one socket read (into the buffer when `buf` is smaller than
  // it). The socket's end of stream is base::kErrEOF.
  base::Result<std::size_t> Read(std::span<std::uint8_t> buf) override;
  // The bytes read from the socket and not yet handed out.
  std::size_t Buffered() const { return end_ - start_; }

 private:
  cloud::transport::ssa::netconn::Conn& socket_;
  std::array<std::uint8_t, kSize> buf_{};
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

}  // namespace rpc
