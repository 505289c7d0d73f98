// The process-wide registry of service descriptions of the in-house RPC system.
//
// Generated package initialisers file each description under its short and its full name; the
// call path finds a description by the service name of a call and the method or stream by its
// name.
// Entries are never removed. Thread-safe: registration takes the write lock, lookups the read lock.
#pragma once

#include <source_location>
#include <string_view>

#include "rpc/core/service_desc.h"

namespace rpc {

// Files `desc` under `name` (replacing what was filed under that name) and settles the security
// states of its methods and streams, once per description however often it is filed. Its log
// lines (at verbosity 2 after the server start-up routine) are attributed to `where`.
// REQUIRES: `desc` lives for the rest of the process.
void RegisterServiceDesc(std::string_view name, const ServiceDesc* desc,
                         const std::source_location& where = std::source_location::current());

// The description filed under `name`, or nullptr.
const ServiceDesc* LookupServiceDesc(std::string_view name);

// The first method of `desc` named exactly `method`, or nullptr.
const MethodDesc* FindMethodDesc(const ServiceDesc& desc, std::string_view method);
// The first stream of `desc` named exactly `stream`, or nullptr.
const StreamDesc* FindStreamDesc(const ServiceDesc& desc, std::string_view stream);

}  // namespace rpc
