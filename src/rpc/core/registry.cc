/*
 * Keeps one process-wide map from service name to description, written by registration and read by
 * lookups under a shared mutex. The map holds bare pointers, so several names can share one
 * description. Method and stream searches scan the description's own vectors and take no lock.
 */
#include "rpc/core/registry.h"

#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "base/format.h"
#include "rpc/core/internal/initf.h"

namespace rpc {
namespace {

struct Registry {
  std::shared_mutex mu;
  std::map<std::string, const ServiceDesc*, std::less<>> services;  // guarded by mu
};

Registry& Services() {
  // Never destroyed, so lookups still work while other statics are torn down at exit.
  static auto* registry = new Registry();
  return *registry;
}

}  // namespace

void RegisterServiceDesc(std::string_view name, const ServiceDesc* desc,
                         const std::source_location& where) {
  // The text may be built only after this call has returned, so the closure owns a copy of the
  // name; the caller's view could be gone by then.
  internal::Initf(where, [name = std::string(name), desc] {
    return base::Sprintf("RegisterServiceDesc(%q, %s)", name, desc->DebugString());
  });
  Registry& r = Services();
  std::unique_lock lock(r.mu);
  r.services.insert_or_assign(std::string(name), desc);
  // Done under the write lock, so no lookup returns a newly filed description before its states
  // are settled.
  for (const MethodDesc& m : desc->methods) m.Init(where);
  for (const StreamDesc& s : desc->streams) s.Init(where);
}

const ServiceDesc* LookupServiceDesc(std::string_view name) {
  Registry& r = Services();
  std::shared_lock lock(r.mu);
  auto it = r.services.find(name);
  return it == r.services.end() ? nullptr : it->second;
}

const MethodDesc* FindMethodDesc(const ServiceDesc& desc, std::string_view method) {
  for (const MethodDesc& m : desc.methods) {
    if (m.method_name == method) return &m;
  }
  return nullptr;
}

const StreamDesc* FindStreamDesc(const ServiceDesc& desc, std::string_view stream) {
  for (const StreamDesc& sd : desc.streams) {
    if (sd.stream_name == stream) return &sd;
  }
  return nullptr;
}

}  // namespace rpc
