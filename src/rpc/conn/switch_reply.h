// The server's answer to the switch request that opens every in-house RPC connection: an HTTP/1.x
// response head read from the connection's buffered reader, after which the same reader holds
// the first frames. Only the head is read, one byte at a time, so that no byte past its empty
// line is taken from the reader; a head longer than kMaxReplyHeadLen is refused, so a peer cannot
// make the client buffer without end.
//
// Pure functions of their input; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/reader.h"
#include "base/result.h"

namespace rpc {

inline constexpr std::size_t kMaxReplyHeadLen = 64 << 10;
inline constexpr std::string_view kProtocolVersionHeader = "X-Halvane-Rpcprotocolversion";
inline constexpr std::string_view kSecurityVersionHeader = "X-Halvane-Securityversion";

struct switchReply {
  int code = 0;
  std::string status;  // the code and the reason phrase, "404 Not Found"
  std::vector<std::pair<std::string, std::string>> header;  // in the order received

  // The first value of the field `name`, matched without regard to case; nullptr when absent.
  const std::string* Find(std::string_view name) const;
};

// Reads one response head from `r`. Failures: "reading initial server response: %s" (the first 5
// bytes could not be read), "invalid server response: not Dremko, or ancient Dremko" (they are not
// "HTTP/"), and "reading server HTTP response: %s" for a malformed or cut head or one above
// kMaxReplyHeadLen bytes.
base::Result<switchReply> readSwitchReply(base::Reader& r);

// The wire version a reply's protocol-version value names: "1." and a decimal number (a sign is
// accepted) between `minimum` and `sent`. Failures name kProtocolVersionHeader: "bad %s: %q",
// "bad %s: %q interpreted as 1.%d below minimum of 1.%d" and
// "bad %s: %q interpreted as 1.%d larger than sent version 1.%d".
base::Result<std::int32_t> parseProtocolVersionResponse(std::string_view value, std::int32_t minimum,
                                                        std::int32_t sent);
// "bad X-Halvane-Rpcprotocolversion: <quoted value>".
base::Error xHalvaneRPCProtocolVersionError(std::string_view value);

}  // namespace rpc
