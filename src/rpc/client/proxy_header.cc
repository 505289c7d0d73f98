#include "rpc/client/proxy_header.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/build/build.h"
#include "base/error.h"
#include "base/format.h"
#include "base/log/log.h"
#include "rpc/proto/rpc.pb.h"

namespace rpc {
namespace {

base::Result<std::string> lookupUser() {
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  int rc;
  while ((rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found)) == ERANGE) buf.resize(buf.size() * 2);
  if (rc != 0) return base::Fail(base::Errorf("user: lookup userid %d: %v", ::getuid(), base::MakeSystemError(rc)));
  if (found == nullptr) return base::Fail(base::Errorf("user: unknown userid %d", ::getuid()));
  return std::string(pw.pw_name);
}

}  // namespace

std::string currentUserName() {
  auto user = lookupUser();
  if (!user) {
    base::log::Errorf("Failed to get current user: %v", user.error());
    return "__UNKNOWN_USER__";
  }
  return *user;
}

void addProxyHeader(RPC_Request& req, const std::string& proxyDest, const std::string& originalTarget,
                    host::netqos::Class qos) {
  ProxyHeader* ph = req.mutable_request_extensions()->MutableExtension(ProxyHeader::message_set_extension);
  ph->set_proxy_dest(proxyDest);
  ph->set_original_target(originalTarget);
  ph->set_username(currentUserName());
  ph->set_build_target(base::build::Settled().build_target);
  ph->set_traffic_class(qos.TrafficClass());
  ph->set_cl(base::build::CL());
}

}  // namespace rpc
