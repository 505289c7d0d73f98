#include "rpc/wire/message.h"

#include <utility>

#include "base/format.h"
#include "base/free_list.h"
#include "base/log/log.h"

namespace rpc {
namespace {

// Records kept for reuse; beyond this many, returned records are freed.
constexpr std::size_t kMaxKeptMessages = 1024;
// A returned record keeps the room of an observers' copy up to this size for its next frame, so
// that small frames are logged without an allocation; a larger copy is freed.
constexpr std::size_t kMaxKeptLoggedRoom = 1024;

base::FreeList<message*>& Pool() {
  static auto* pool = new base::FreeList<message*>();
  return *pool;
}

std::string BufferText(std::string_view name, const BufferPtr& buf) {
  if (buf == nullptr) return std::string(name) + "(nil)";
  if (buf->capacity() == 0) return std::string(name) + "(0,0,0)";
  return base::Sprintf("%s(0x%x,%d,%d)", name, reinterpret_cast<std::uintptr_t>(buf->data()), buf->size(),
                       buf->capacity());
}

std::string ViewText(std::string_view name, base::ByteView view) {
  if (view.data() == nullptr) return std::string(name) + "(nil)";
  return base::Sprintf("%s(0x%x,%d,%d)", name, reinterpret_cast<std::uintptr_t>(view.data()), view.size(),
                       view.size());
}

}  // namespace

std::string SecurityLevelName(SecurityLevel level) {
  switch (level) {
    case SecurityLevel::kNone: return "SECURITY_NONE";
    case SecurityLevel::kIntegrity: return "INTEGRITY_ONLY";
    case SecurityLevel::kPrivacy: return "INTEGRITY_AND_PRIVACY";
  }
  return std::to_string(static_cast<std::int32_t>(level));
}

std::string message::String() const {
  // The observers' copy of the payload is shown by its length only: log lines never carry
  // payload bytes.
  const std::string kept = hd.Pay ? base::Sprintf("%d bytes", hd.Pay->size()) : std::string("none");
  return base::Sprintf(
      "message(%p){%s,%s,%s,%s,%s,checksum=%t,signed=%t,encrypted=%t,wireSecurityLevel=%s,boosted=%t,"
      "hd={Pay:%s PayLen:%d WirePayLen:%d WireLen:%d PureControlMessage:%t}}",
      this, BufferText("buf", buf), BufferText("zbuf", zbuf), ViewText("hdr", hdr), ViewText("pay", pay),
      ViewText("tok", delegationToken), checksum, signed_, encrypted, SecurityLevelName(wireSecurityLevel),
      privacyBoosted, kept, hd.PayLen, hd.WirePayLen, hd.WireLen, hd.PureControlMessage);
}

void MessageRelease::operator()(message* m) const {
  if (m == nullptr) return;
  if (auto v = base::log::V(2)) v.Infof("msgfree(%s)", m->String());
  buffree(m->buf);
  buffree(m->zbuf);
  base::Bytes logged = std::move(m->logged);
  *m = message{};
  if (logged.capacity() <= kMaxKeptLoggedRoom) {
    logged.clear();
    m->logged = std::move(logged);
  }
  if (!Pool().Keep(m, kMaxKeptMessages)) delete m;
}

MessagePtr msgalloc(std::size_t n) {
  message* m = Pool().Take();
  MessagePtr msg(m != nullptr ? m : new message());
  if (n > 0) msg->buf = bufalloc(n);
  if (auto v = base::log::V(2)) v.Infof("msgalloc(%d) = %s", n, msg->String());
  return msg;
}

void msgfree(MessagePtr& m) { m.reset(); }

}  // namespace rpc
