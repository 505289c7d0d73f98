// How many payload bytes the call binary log keeps of one message: the first payload-size hook.
#pragma once

#include "rpc/wire/payload_size_hooks.h"

namespace rpc {

class MethodDesc;
class StreamDesc;

// (0, not limited) when rpc_log_full_messages holds the entry type's kind; else the method's or
// stream's own logging size for that side when it gives one (0 when not above 0); else
// rpc_client_logging_size for a client type whose matching description was given, and
// rpc_server_logging_size in every other case. Any thread.
PayloadLimit logSize(const MethodDesc* md, const StreamDesc* sd, int entryType);

}  // namespace rpc
