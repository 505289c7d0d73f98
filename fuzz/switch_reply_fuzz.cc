// The server's answer to the switch request over arbitrary bytes. The first input byte is the
// most a read may hand over at once (0: all that is asked for), so that inputs reach the head
// parser through every cut. A parsed head must have left every byte after its empty line unread,
// never have taken more than the bound, and carry a three-digit code that begins its status; a
// protocol version parsed from the head (or from the input itself) lies between the minimum and
// the version sent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "rpc/conn/switch_reply.h"
#include "rpc/testing/framing_peer.h"

namespace {

void CheckVersion(std::string_view value) {
  auto v = rpc::parseProtocolVersionResponse(value, 4, 9);
  if (v && (*v < 4 || *v > 9 || !value.starts_with("1."))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t chunk = data[0];
  base::Bytes in(data + 1, data + size);
  const std::string text(in.begin(), in.end());
  CheckVersion(text);
  rpc::testing::ReplayReader reader(std::move(in), chunk);
  auto reply = rpc::readSwitchReply(reader);
  if (!reply) return 0;
  // What the parser took: the input less what the reader still holds.
  std::size_t left = 0;
  std::uint8_t buf[4096];
  for (auto n = reader.Read(buf); n; n = reader.Read(buf)) left += *n;
  const std::string_view head = std::string_view(text).substr(0, text.size() - left);
  if (head.size() > rpc::kMaxReplyHeadLen || !head.starts_with("HTTP/")) std::abort();
  if (!head.ends_with("\n\n") && !head.ends_with("\n\r\n")) std::abort();
  if (reply->code < 0 || reply->code > 999 || reply->status.substr(0, 3) != std::to_string(reply->code + 1000).substr(1)) {
    std::abort();
  }
  if (const std::string* v = reply->Find(rpc::kProtocolVersionHeader)) CheckVersion(*v);
  return 0;
}
