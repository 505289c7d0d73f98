// rpc::message: one frame being built or read, and the pool it comes from.
//
// A message belongs to one task at a time: msgalloc hands one out, and it goes back (with its
// buffers) when its MessagePtr is reset or msgfree is called. The views it holds (hdr, pay,
// delegationToken, hd.Pay) point into its own buffers and are valid only while it lives and
// its buffers are not replaced. The pool is safe to use from several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "rpc/core/bufpool.h"
#include "rpc/observability/trace/rpctrace/facts.h"

namespace rpc {

// The protection a frame travels with, numbered as the authentication system numbers its levels.
enum class SecurityLevel : std::int32_t {
  kNone = 0,       // SECURITY_NONE: checksummed
  kIntegrity = 1,  // INTEGRITY_ONLY: signed
  kPrivacy = 2,    // INTEGRITY_AND_PRIVACY: encrypted
};
// "SECURITY_NONE", "INTEGRITY_ONLY", "INTEGRITY_AND_PRIVACY", or the number for any other value.
std::string SecurityLevelName(SecurityLevel level);

struct message {
  BufferPtr buf;   // the frame buffer
  BufferPtr zbuf;  // the decompression buffer
  // The encoded header: a view into buf or into plain.
  base::ByteView hdr;
  // The payload: a view into buf, zbuf or plain.
  base::ByteView pay;
  // A checksum field was present and matched.
  bool checksum = false;
  // The protection asked for (sending) or reported by the peer (receiving). `signed` is a
  // keyword, hence the underscore.
  bool signed_ = false;
  bool encrypted = false;
  // The message travels encrypted although its call asked for less.
  bool privacyBoosted = false;
  // The protection applied on the wire.
  SecurityLevel wireSecurityLevel = SecurityLevel::kNone;
  // The delegation token appended to (sending: set by the caller) or taken from the payload.
  base::ByteView delegationToken;
  // The payload's copy for observers and its lengths.
  observability::trace::rpctrace::Payload hd;
  // Storage behind views that lie in neither buffer: the decrypted body of a privacy-level frame
  // and the observers' copy of a sent payload.
  base::Bytes plain;
  base::Bytes logged;

  // "message(%p){buf(...),zbuf(...),hdr(...),pay(...),tok(...),checksum=...,...,hd={...}}": the
  // buffers and views by address and length, the payload's copy by its length; never the bytes.
  std::string String() const;
};

// Returns a message to the pool (msgfree's work); the deleter of MessagePtr.
struct MessageRelease {
  void operator()(message* m) const;
};
using MessagePtr = std::unique_ptr<message, MessageRelease>;

// A message from the pool, zeroed, with buf = bufalloc(n) when n > 0. Logs "msgalloc(%d) = %s"
// at verbosity 2.
MessagePtr msgalloc(std::size_t n);
// Nothing for a null message; otherwise logs "msgfree(%s)" at verbosity 2, frees its buffers,
// zeroes it, returns it to the pool and clears `m`.
void msgfree(MessagePtr& m);

}  // namespace rpc
