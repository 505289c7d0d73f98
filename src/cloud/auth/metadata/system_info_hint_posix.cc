// The system-information hint on POSIX systems: the product name that Linux's firmware files
// report.
#include <fstream>
#include <sstream>

#include "cloud/auth/metadata/internal/hooks.h"

namespace cloud::auth::metadata::internal {
namespace {

constexpr const char* kProductNamePath = "/sys/class/dmi/id/product_name";

}  // namespace

bool SystemInfoHint() {
  std::ifstream in(kProductNamePath);
  if (!in) return false;
  std::stringstream text;
  text << in.rdbuf();
  return ProductNameSuggestsVM(text.str());
}

}  // namespace cloud::auth::metadata::internal
