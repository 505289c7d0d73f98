#include "cloud/transport/ssa/record/internal/conn.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "base/format.h"
#include "cloud/transport/ssa/record/internal/handshake.h"
#include "cloud/transport/ssa/record/record.h"

namespace cloud::transport::ssa::record::internal {
namespace {

constexpr std::uint8_t kAlert = 21;
constexpr std::uint8_t kHandshake = 22;
constexpr std::uint8_t kApplicationData = 23;
constexpr std::uint8_t kAlertCloseNotify = 0;

// An empty input buffer holds two records less one byte, so a record that straddles two reads
// never needs more room.
constexpr std::size_t kDefaultUnusedBufSize = 2 * kMaxRecordSize - 1;  // 32,811
constexpr std::size_t kMaxWriteBufSize = kMaxRecordsPerWrite * kMaxRecordSize;  // 262,496
constexpr std::size_t kMaxWritePlaintext = kMaxRecordsPerWrite * kMaxPlaintextSize;  // 262,144
// Reserved once for reassembling handshake messages; a longer one grows it.
constexpr std::size_t kHandshakeBufSize = 147725;

// The key update that answers a requested one: it asks nothing in return.
constexpr std::array<std::uint8_t, 5> kKeyUpdateAnswer = {kKeyUpdate, 0, 0, 1, 0};

// Where forwarding of session tickets stands; it is not done, so it stays as it was made.
enum class TicketState { kReceivingTickets };

class RecordConn final : public netconn::Conn {
 public:
  RecordConn(std::unique_ptr<netconn::Conn> conn, std::unique_ptr<SSAHalfConnection> in,
             std::unique_ptr<SSAHalfConnection> out, base::Bytes unused, TicketSender ticket_sender)
      : conn_(std::move(conn)),
        in_conn_(std::move(in)),
        out_conn_(std::move(out)),
        overhead_(kHeaderSize + 1 + in_conn_->TagSize()),
        in_(std::move(unused)),
        in_len_(in_.size()),
        handshake_(kHandshakeBufSize),
        out_(kMaxRecordSize),
        ticket_sender_(std::move(ticket_sender)) {
    if (in_.empty()) in_.resize(kDefaultUnusedBufSize);
  }

  netconn::IoResult Read(std::span<std::uint8_t> buf) override {
    std::lock_guard lock(read_mu_);
    if (pending_len_ == 0) {
      if (base::Error err = ReadRecord()) return {0, err};
      if (pending_len_ == 0) return {0, base::Error()};
    }
    std::size_t n = std::min(buf.size(), pending_len_);
    std::memcpy(buf.data(), in_.data() + pending_, n);
    pending_ += n;
    pending_len_ -= n;
    return {n, base::Error()};
  }

  netconn::IoResult Write(base::ByteView data) override {
    std::lock_guard lock(write_mu_);
    return WriteRecords(data, kApplicationData);
  }

  base::Error Close() override { return conn_->Close(); }
  std::string LocalAddr() const override { return conn_->LocalAddr(); }
  std::string RemoteAddr() const override { return conn_->RemoteAddr(); }
  base::Error SetDeadline(std::optional<base::TimePoint> t) override { return conn_->SetDeadline(t); }
  base::Error SetReadDeadline(std::optional<base::TimePoint> t) override { return conn_->SetReadDeadline(t); }
  base::Error SetWriteDeadline(std::optional<base::TimePoint> t) override { return conn_->SetWriteDeadline(t); }

 private:
  // REQUIRES: read_mu_ held, no pending application data. Reads, opens and handles one record;
  // application data becomes pending.
  base::Error ReadRecord() {
    std::size_t at = 0, size = 0;
    if (base::Error err = ReadFullRecord(at, size)) return err;
    std::uint8_t* record = in_.data() + at;
    if (size < kHeaderSize) return base::Errorf("record was smaller than the header size");
    if (record[0] != kApplicationData) return base::Errorf("incorrect type in the header");
    if (record[1] != 3 || record[2] != 3) return base::Errorf("incorrect legacy record version in the header");
    auto opened = in_conn_->DecryptInPlace(std::span(record + kHeaderSize, size - kHeaderSize),
                                           base::ByteView(record, kHeaderSize));
    if (!opened) return opened.error();
    // The content type is the last byte that is not zero padding.
    std::size_t length = *opened;
    if (length == 0) return base::Errorf("application data had length 0");
    std::uint8_t* plaintext = record + kHeaderSize;
    std::size_t type_at = length - 1;
    while (type_at > 0 && plaintext[type_at] == 0) --type_at;
    std::uint8_t type = plaintext[type_at];
    std::size_t data = type_at;
    if (data > kMaxPlaintextSize) return base::Errorf("plaintext size larger than maximum");
    switch (type) {
      case kAlert:
        return HandleAlert(base::ByteView(plaintext, data));
      case kHandshake:
        return HandleHandshake(base::ByteView(plaintext, data));
      case kApplicationData:
        if (handshake_.Partial()) {
          return base::Errorf("application data received while processing fragmented handshake messages");
        }
        pending_ = static_cast<std::size_t>(plaintext - in_.data());
        pending_len_ = data;
        return base::Error();
      default:
        return base::Errorf("unknown record type");
    }
  }

  // REQUIRES: read_mu_ held, no pending application data. Reads from the transport until the
  // input buffer holds a whole record at next_, then returns where it lies and moves past it.
  base::Error ReadFullRecord(std::size_t& at, std::size_t& size) {
    for (;;) {
      std::size_t have = in_len_ - next_;
      if (have >= kHeaderSize) {
        const std::uint8_t* h = in_.data() + next_;
        std::size_t payload = std::size_t{h[3]} << 8 | h[4];
        if (payload > kMaxPayloadSize) return base::Errorf("record length larger than the limit %d", kMaxPayloadSize);
        if (have - kHeaderSize >= payload) {
          at = next_;
          size = kHeaderSize + payload;
          next_ += size;
          return base::Error();
        }
      }
      // Keep the start of the record at the front and read after it.
      if (next_ > 0) {
        std::memmove(in_.data(), in_.data() + next_, have);
        in_len_ = have;
        next_ = 0;
      }
      if (in_len_ == in_.size()) in_.resize(in_.size() + kMaxRecordSize);
      std::size_t room = std::min(kMaxRecordSize, in_.size() - in_len_);
      netconn::IoResult r = conn_->Read(std::span(in_.data() + in_len_, room));
      in_len_ += r.n;
      if (r.err) return r.err;
    }
  }

  static base::Error HandleAlert(base::ByteView alert) {
    if (alert.size() != 2) return base::Errorf("invalid alert message size");
    if (alert[1] == kAlertCloseNotify) return base::Errorf("received a close notify alert");
    return base::Errorf("received an unrecognized alert type: %v", static_cast<int>(alert[1]));
  }

  // REQUIRES: read_mu_ held.
  base::Error HandleHandshake(base::ByteView plaintext) {
    KeyUpdate update;
    if (base::Error err = handshake_.Add(plaintext, update)) return err;
    if (update == KeyUpdate::kNone) return base::Error();
    if (base::Error err = in_conn_->UpdateKey()) return err;
    if (update == KeyUpdate::kNotRequested) return base::Error();
    // The answer goes out under the current outbound key; the records after it use the next.
    std::lock_guard lock(write_mu_);
    netconn::IoResult r = WriteRecords(kKeyUpdateAnswer, kHandshake);
    if (r.err) return r.err;
    if (r.n != kKeyUpdateAnswer.size()) return base::Errorf("key update request message wrote less bytes than expected");
    return out_conn_->UpdateKey();
  }

  // REQUIRES: write_mu_ held. Sends `data` as records of `type`; the count is of plaintext bytes.
  netconn::IoResult WriteRecords(base::ByteView data, std::uint8_t type) {
    if (data.empty()) {
      if (base::Error err = BuildRecord(out_.data(), data, type)) return {0, err};
      return {0, conn_->Write(base::ByteView(out_.data(), overhead_)).err};
    }
    std::size_t records = (data.size() + kMaxPlaintextSize - 1) / kMaxPlaintextSize;
    std::size_t total = data.size() + records * overhead_;
    std::size_t piece = data.size();
    if (total > kMaxWriteBufSize) {
      piece = kMaxWritePlaintext;
      total = kMaxWriteBufSize;
    }
    if (out_.size() < total) out_.resize(total);
    std::size_t written = 0;
    while (written < data.size()) {
      base::ByteView chunk = data.subspan(written, std::min(piece, data.size() - written));
      std::size_t size = 0;
      for (std::size_t at = 0; at < chunk.size(); at += kMaxPlaintextSize) {
        base::ByteView plaintext = chunk.subspan(at, std::min(kMaxPlaintextSize, chunk.size() - at));
        if (base::Error err = BuildRecord(out_.data() + size, plaintext, type)) return {written, err};
        size += plaintext.size() + overhead_;
      }
      netconn::IoResult r = conn_->Write(base::ByteView(out_.data(), size));
      if (r.err) return {written + r.n / kMaxRecordSize * kMaxPlaintextSize, r.err};
      written += chunk.size();
    }
    return {written, base::Error()};
  }

  // Builds one sealed record of `plaintext` at `dst`, which has room for it and overhead_.
  base::Error BuildRecord(std::uint8_t* dst, base::ByteView plaintext, std::uint8_t type) {
    std::size_t payload = plaintext.size() + overhead_ - kHeaderSize;
    if (!plaintext.empty()) std::memcpy(dst + kHeaderSize, plaintext.data(), plaintext.size());
    dst[kHeaderSize + plaintext.size()] = type;
    dst[0] = kApplicationData;
    dst[1] = 3;
    dst[2] = 3;
    dst[3] = static_cast<std::uint8_t>(payload >> 8);
    dst[4] = static_cast<std::uint8_t>(payload);
    return out_conn_->EncryptInPlace(std::span(dst + kHeaderSize, payload), base::ByteView(dst, kHeaderSize));
  }

  const std::unique_ptr<netconn::Conn> conn_;
  const std::unique_ptr<SSAHalfConnection> in_conn_;   // used under read_mu_
  const std::unique_ptr<SSAHalfConnection> out_conn_;  // used under write_mu_
  const std::size_t overhead_;  // what a record adds to its plaintext: header, type byte, tag

  std::mutex read_mu_;  // guards the input side below
  base::Bytes in_;      // bytes read from the peer; its size is the room, in_len_ the bytes held
  std::size_t in_len_ = 0;
  std::size_t next_ = 0;  // where the next record starts in in_
  // Opened application data not yet handed to the reader, in in_.
  std::size_t pending_ = 0, pending_len_ = 0;
  HandshakeBuffer handshake_;

  std::mutex write_mu_;  // guards out_; taken after read_mu_, never before it
  base::Bytes out_;      // where records are built, one full record or up to 16 of them

  // Session tickets to forward to the agent: dropped instead, so these keep their first values.
  [[maybe_unused]] TicketState ticket_state_ = TicketState::kReceivingTickets;
  [[maybe_unused]] std::vector<base::Bytes> session_tickets_;
  [[maybe_unused]] TicketSender ticket_sender_;
};

}  // namespace

std::unique_ptr<netconn::Conn> NewRecordConn(std::unique_ptr<netconn::Conn> conn, std::unique_ptr<SSAHalfConnection> in,
                                             std::unique_ptr<SSAHalfConnection> out, base::Bytes unused,
                                             TicketSender ticket_sender) {
  return std::make_unique<RecordConn>(std::move(conn), std::move(in), std::move(out), std::move(unused),
                                      std::move(ticket_sender));
}

}  // namespace cloud::transport::ssa::record::internal
