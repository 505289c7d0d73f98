// Feeds arbitrary paths to the split of a call's method path ("/pkg.Service/Method" or
// "/Service.Method"). A path gives two empty texts, or a service and a method that, joined
// behind "/" by "/" or ".", are the path again; the copying and the viewing forms agree, and
// the views lie inside the path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "rpc/core/service_desc.h"

namespace {

bool Inside(std::string_view part, std::string_view path) {
  return part.empty() || (part.data() >= path.data() && part.data() + part.size() <= path.data() + path.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  const auto [service, method] = rpc::ParseMethodView(path);
  const auto copied = rpc::ParseMethod(path);
  if (copied.first != service || copied.second != method) std::abort();
  if (!Inside(service, path) || !Inside(method, path)) std::abort();
  if (service.empty() && method.empty()) return 0;
  const std::string joined = "/" + std::string(service);
  if (joined + "/" + std::string(method) != path && joined + "." + std::string(method) != path) std::abort();
  return 0;
}
