/*
 * Writes the client's switch request and turns the server's answer into a pair of versions. The
 * two halves share sentWireVersion: the request advertises it, and the reply is held to it as the
 * upper bound. Both also take the security name, which decides whether security lines are sent and
 * whether a security version is looked for.
 */
#include "rpc/conn/switch_request.h"

#include <charconv>
#include <vector>

#include "base/format.h"
#include "rpc/conn/buffered_reader.h"
#include "rpc/conn/conn.h"
#include "rpc/conn/security.h"
#include "rpc/conn/switch_reply.h"
#include "rpc/core/options.h"
#include "rpc/proto/rpc.pb.h"

namespace rpc {

std::int32_t sentWireVersion() {
  return RuntimeOptions().opt_in_client_connection_failure_status.Load()
             ? RPC_WireProtocolVersion::CONNECTION_FAILURE_STATUS_UNKNOWN_OK
             : RPC_WireProtocolVersion::SECURE_CHANNEL_OPTIONS;
}

std::string securityVersionHeader(std::string_view name) {
  // Loaded once ahead of the loop, so one header value reflects one setting of the option.
  const bool dropQuev1 = name == "quev" && !RuntimeOptions().client_enable_quev1.Load();
  std::string out;
  for (std::uint32_t v : availableSecurityVersions(name)) {
    // With the option off, available versions 2 and 1 of "quev" give "2"; with it on, "2 1".
    if (dropQuev1 && v == 1) continue;
    if (!out.empty()) out += ' ';
    out += std::to_string(v);
  }
  return out;
}

base::Error sendHTTPRequest(conn& c, std::string_view securityName) {
  std::string req = base::Sprintf("GET %s HTTP/1.0\n", kSwitchPath);
  req += base::Sprintf("X-Halvane-RpcProtocolVersion: 1.%d\n", sentWireVersion());
  if (!securityName.empty()) {
    req += base::Sprintf("X-Halvane-SecurityProtocol: %s\n", securityName);
    req += base::Sprintf("X-Halvane-SecurityVersion: %s\n", securityVersionHeader(securityName));
    // An empty info drops its line, whereas the version line above is sent even when no version is
    // available.
    if (const std::string info = securityInfo(securityName); !info.empty()) {
      req += base::Sprintf("X-Halvane-SecurityInfo: %s\n", info);
    }
  }
  // The empty line ends the request head.
  req += "\n";
  if (base::Error err = c.watcher().Write(base::ByteView(reinterpret_cast<const std::uint8_t*>(req.data()), req.size()))) {
    return base::Error(base::Sprintf("writing HTTP request: %s", err));
  }
  return {};
}

base::Result<switchVersions> readHTTPResponse(BufferedReader& r, std::string_view securityName) {
  auto reply = readSwitchReply(r);
  if (!reply) return std::unexpected(reply.error());
  if (reply->code < 200 || reply->code > 299) {
    return std::unexpected(base::Error(base::Sprintf("server rejected connection: %s", reply->status)));
  }
  const std::string* wireValue = reply->Find(kProtocolVersionHeader);
  // A missing header is passed on as an empty string, which the parser refuses, so a 2xx reply
  // without a wire version still fails.
  auto wire = parseProtocolVersionResponse(wireValue ? *wireValue : std::string(), RPC_WireProtocolVersion::BASE,
                                           sentWireVersion());
  if (!wire) return std::unexpected(wire.error());
  switchVersions out{.wire = *wire};
  // Returning here ignores a security version the server sends although none was requested.
  if (securityName.empty()) return out;
  if (const std::string* v = reply->Find(kSecurityVersionHeader)) {
    const char* end = v->data() + v->size();
    auto [at, ec] = std::from_chars(v->data(), end, out.security);
    // The unsigned parse takes no sign, so "-1" fails; "4294967296" fails through ec, and "1 "
    // because at stops before the end.
    if (v->empty() || ec != std::errc() || at != end) {
      return std::unexpected(base::Error(base::Sprintf("bad %s: %q", kSecurityVersionHeader, *v)));
    }
    return out;
  }
  const std::vector<std::uint32_t> versions = availableSecurityVersions(securityName);
  if (!versions.empty()) out.security = versions.front();
  return out;
}

}  // namespace rpc
