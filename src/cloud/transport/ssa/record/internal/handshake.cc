/*
 * Splits handshake plaintext into messages: each call appends to one buffer, takes whole messages
 * off the front and leaves an unfinished tail for the next call.
 */
#include "cloud/transport/ssa/record/internal/handshake.h"

#include "base/format.h"

namespace cloud::transport::ssa::record::internal {

base::Error HandshakeBuffer::Add(base::ByteView record, KeyUpdate& update) {
  update = KeyUpdate::kNone;
  buf_.insert(buf_.end(), record.begin(), record.end());
  std::size_t pos = 0;
  base::Error err;
  while (buf_.size() - pos >= 4) {
    const std::uint8_t* msg = buf_.data() + pos;
    std::size_t length = std::size_t{msg[1]} << 16 | std::size_t{msg[2]} << 8 | msg[3];
    if (buf_.size() - pos - 4 < length) break;  // the rest comes in later records
    // Moved past the message before the checks, so pos can be compared with the buffer's end: 24 0
    // 0 1 1 alone takes pos from 0 to 5, the size.
    pos += 4 + length;
    if (msg[0] == kNewSessionTicket) continue;
    if (msg[0] != kKeyUpdate) {
      err = base::Errorf("unknown handshake message type");
    } else if (length != 1) {
      err = base::Errorf("invalid handshake key update message length");
    } else if (pos != buf_.size()) {
      err = base::Errorf("key update message must be the last message of a handshake record");
    } else if (msg[4] > 1) {
      err = base::Errorf("invalid handshake key update message");
    } else {
      update = msg[4] == 1 ? KeyUpdate::kRequested : KeyUpdate::kNotRequested;
    }
    break;
  }
  // Runs after an error too; a partial message shifts to the front, where the next call expects
  // its header.
  buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(pos));
  return err;
}

}  // namespace cloud::transport::ssa::record::internal
