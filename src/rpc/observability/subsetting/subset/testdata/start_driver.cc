// Starts the process as the tool does, then prints whether each subsetting algorithm is
// registered ("<name> yes" or "<name> no", one line each) and the frontend id on the last line.
#include <cstdio>

#include "halvane/start.h"
#include "rpc/observability/subsetting/subset/subset.h"

namespace subset = rpc::observability::subsetting::subset;

int main(int argc, char** argv) {
  halvane::Start(argc, argv, nullptr);
  for (const char* name : {"deterministic", "ambrevel", "unknown"}) {
    std::printf("%s %s\n", name, subset::New(name) ? "yes" : "no");
  }
  std::printf("%lld\n", static_cast<long long>(subset::ProcessFrontendID()));
  return 0;
}
