// The handlers of the runtime's statistics pages: "/rpcz" renders the statistics of the
// process-wide statistics manager, "/rpcz/client" and "/rpcz/server" its connection tables. Both
// tell the renderer whether call monitoring is on. Safe from any thread once start-up is done.
#pragma once

#include <string>
#include <string_view>

#include "debug/web/request.h"
#include "debug/web/response_writer.h"

namespace rpc {

// The statistics page.
void ServeRPCz(debug::web::ResponseWriter& w, const debug::web::Request& r);

// The connection table named by the last element of the request's path ("server" for server
// connections, anything else for client channels).
void ServeServices(debug::web::ResponseWriter& w, const debug::web::Request& r);

// The last element of a slash-separated path: trailing slashes dropped, "." for an empty path,
// "/" for a path of slashes only.
std::string lastPathElement(std::string_view path);

}  // namespace rpc
