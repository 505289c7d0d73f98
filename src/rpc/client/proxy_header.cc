/*
 * Fills the request's proxy header in place; a failed user lookup puts a placeholder name in it
 * rather than failing the call.
 */
#include "rpc/client/proxy_header.h"

#include "base/build/build.h"
#include "base/error.h"
#include "base/format.h"
#include "base/log/log.h"
#include "base/os/user.h"
#include "rpc/proto/rpc.pb.h"

namespace rpc {

std::string currentUserName() {
  auto user = base::os::UserName();
  if (!user) {
    base::log::Errorf("Failed to get current user: %v", user.error());
    return "__UNKNOWN_USER__";
  }
  return *user;
}

void addProxyHeader(RPC_Request& req, const std::string& proxyDest, const std::string& originalTarget,
                    host::netqos::Class qos) {
  // MutableExtension gives back the header already present, if there is one, so a second call on
  // the same request overwrites these fields.
  ProxyHeader* ph = req.mutable_request_extensions()->MutableExtension(ProxyHeader::message_set_extension);
  ph->set_proxy_dest(proxyDest);
  ph->set_original_target(originalTarget);
  ph->set_username(currentUserName());
  ph->set_build_target(base::build::Settled().build_target);
  ph->set_traffic_class(qos.TrafficClass());
  ph->set_cl(base::build::CL());
}

}  // namespace rpc
