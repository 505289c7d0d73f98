// Feeds arbitrary transport bytes to a record connection keyed with fixed secrets and reads
// until it fails. An even first byte hands the rest to the transport as it is, which mostly
// tests the framing and authentication; an odd one cuts the rest into pieces that are sealed
// as records with the peer's key first, so reads get past authentication to the content:
//   piece := flags(1) type(1) length(2, big-endian) content(length)
// where flags bit 0 pads the record with 3 zero bytes and bit 1 moves the peer to its next key
// before sealing (as after sending a key update). Each transport read hands over at most the
// second byte's value plus one.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "base/eof.h"
#include "cloud/transport/ssa/halfconn/halfconn.h"
#include "cloud/transport/ssa/netconn/testing/stub_conn.h"
#include "cloud/transport/ssa/record/internal/conn.h"

namespace agent = cloud::transport::ssa;

namespace {

const base::Bytes kInSecret(32, 0x5a);
const base::Bytes kOutSecret(32, 0xa5);

class BytesConn final : public agent::netconn::testing::StubConn {
 public:
  BytesConn(base::Bytes input, std::size_t read_limit) : input_(std::move(input)), read_limit_(read_limit) {}
  agent::netconn::IoResult Read(std::span<std::uint8_t> buf) override {
    if (at_ == input_.size()) return {0, base::kErrEOF};
    std::size_t n = std::min({buf.size(), read_limit_, input_.size() - at_});
    std::copy_n(input_.begin() + static_cast<std::ptrdiff_t>(at_), n, buf.begin());
    at_ += n;
    return {n, base::Error()};
  }
  agent::netconn::IoResult Write(base::ByteView data) override { return {data.size(), base::Error()}; }

 private:
  base::Bytes input_;
  std::size_t at_ = 0;
  std::size_t read_limit_;
};

base::Bytes SealPieces(const std::uint8_t* data, std::size_t size) {
  auto peer = agent::halfconn::SSAHalfConnection::New(0, kInSecret, 0);
  if (!peer) std::abort();
  base::Bytes stream;
  for (std::size_t at = 0; size - at >= 4;) {
    std::uint8_t flags = data[at], type = data[at + 1];
    std::size_t length = std::min<std::size_t>(std::size_t{data[at + 2]} << 8 | data[at + 3], size - at - 4);
    base::Bytes inner(data + at + 4, data + at + 4 + length);
    at += 4 + length;
    inner.push_back(type);
    if (flags & 1) inner.resize(inner.size() + 3);
    if ((flags & 2) && (*peer)->UpdateKey()) std::abort();
    std::size_t payload = inner.size() + 16;
    base::Bytes header = {23, 3, 3, static_cast<std::uint8_t>(payload >> 8), static_cast<std::uint8_t>(payload)};
    stream.insert(stream.end(), header.begin(), header.end());
    if ((*peer)->Encrypt(stream, inner, header)) std::abort();
  }
  return stream;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  base::Bytes input = data[0] & 1 ? SealPieces(data + 2, size - 2) : base::Bytes(data + 2, data + size);
  auto in = agent::halfconn::SSAHalfConnection::New(0, kInSecret, 0);
  auto out = agent::halfconn::SSAHalfConnection::New(0, kOutSecret, 0);
  if (!in || !out) std::abort();
  auto conn = agent::record::internal::NewRecordConn(
      std::make_unique<BytesConn>(std::move(input), std::size_t{data[1]} + 1), std::move(*in), std::move(*out), {}, {});
  std::uint8_t buf[4096];
  for (;;) {
    agent::netconn::IoResult r = conn->Read(buf);
    if (r.n > sizeof buf || (r.err && r.n != 0)) std::abort();
    if (r.err) break;
  }
  return 0;
}
