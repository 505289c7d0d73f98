// For tests, fuzz targets and benchmarks of the frame paths: a security object with fixed keys
// and a connection whose reader replays given bytes and whose writer collects what is written.
// Never linked into the tool.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "crypto/aead.h"
#include "rpc/core/writer_list.h"
#include "rpc/rpctypes/rpctypes.h"
#include "rpc/wire/framing_conn.h"

namespace rpc::testing {

// Signs with HMAC-SHA-256 and encrypts with AES-256-GCM under fixed keys, so that two objects
// (a sender's and a receiver's) understand each other. A ciphertext is a 12-byte nonce, the
// encrypted bytes and the 16-byte tag. Thread-safe.
class TestSecurity final : public FramingSecurity {
 public:
  static constexpr std::uint64_t kSessionID = 0x5E5510;
  static constexpr int kSignatureLen = 32;

  TestSecurity();
  std::uint64_t SessionID() override { return kSessionID; }
  int SignatureLen() override { return kSignatureLen; }
  base::Result<base::Bytes> Sign(base::ByteView data) override;
  base::Error Verify(base::ByteView data, base::ByteView signature) override;
  base::Result<base::Bytes> Encrypt(base::ByteView plaintext) override;
  base::Result<std::optional<base::Bytes>> Decrypt(base::ByteView ciphertext) override;
  base::Result<base::Bytes> DecryptWithPeer(base::ByteView ciphertext, std::int64_t delegation,
                                            rpctypes::Peer* peer) override;
  rpctypes::Peer* MutableRemotePeer() override { return &peer_; }

 private:
  std::unique_ptr<crypto::Aead> aead_;
  std::mutex mu_;
  std::uint64_t nonce_counter_ = 0;  // guarded by mu_
  rpctypes::Peer peer_;
};

// Reads `bytes` in order, at most `chunk` bytes per Read (all that is asked for when 0), then
// reports base::kErrEOF. Notes the largest room a Read was offered: for the frame reader, what its
// frame buffer held beyond the bytes already read.
class ReplayReader final : public base::Reader {
 public:
  explicit ReplayReader(base::Bytes bytes = {}, std::size_t chunk = 0) : bytes_(std::move(bytes)), chunk_(chunk) {}
  void Reset(base::Bytes bytes) {
    bytes_ = std::move(bytes);
    at_ = 0;
    largest_ = 0;
  }
  base::Result<std::size_t> Read(std::span<std::uint8_t> buf) override;
  std::size_t largestRead() const { return largest_; }

 private:
  std::size_t largest_ = 0;
  base::Bytes bytes_;
  std::size_t chunk_;
  std::size_t at_ = 0;
};

// Keeps every frame written, back to back; or fails each write with `fail` when set.
class CollectingWriter final : public FrameWriter {
 public:
  base::Error Write(base::ByteView frame) override;
  base::Bytes Written();
  void FailWith(base::Error err);

 private:
  std::mutex mu_;
  base::Bytes written_;  // guarded by mu_
  base::Error fail_;     // guarded by mu_
};

// A connection over a ReplayReader, a CollectingWriter and a TestSecurity.
class TestConn final : public FramingConn {
 public:
  explicit TestConn(Side side = Side::kClient, std::int32_t maxFormat = 0);
  Side side() const override { return side_; }
  base::Reader& FrameReader() override { return reader; }
  WriterList& FrameWriter() override { return writers_; }
  FramingSecurity& Security() override { return security; }
  std::int32_t MaxSupportedCompressionFormat() const override { return max_format_; }
  std::string String() const override { return "testconn"; }

  ReplayReader reader;
  TestSecurity security;
  std::shared_ptr<CollectingWriter> out = std::make_shared<CollectingWriter>();

 private:
  Side side_;
  std::int32_t max_format_;
  WriterList writers_{out};
};

}  // namespace rpc::testing
