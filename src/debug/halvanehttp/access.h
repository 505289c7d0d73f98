// The access checks in front of guarded debug pages. Each request is decided when it arrives,
// from the installed label checker (aclreg) and the environment at that time.
#pragma once

#include <string>
#include <string_view>

#include "debug/web/mux.h"

namespace debug::halvanehttp {

// `page` behind the label check: a request that the label checker refuses for `label` gets 403
// with the refusal's text and a line break, and `page` does not run.
web::Handler LabelGuarded(std::string label, web::Handler page);

// `page` behind the local-node rule (FromLocalNode), else behind the check of "debugging".
web::Handler LocalNodeOrDebugging(web::Handler page);

// True when the process runs as a cluster task and the host of the request's remote address is
// exactly the text of the local node's address (another text form of it does not count).
bool FromLocalNode(const web::Request& r);

}  // namespace debug::halvanehttp
