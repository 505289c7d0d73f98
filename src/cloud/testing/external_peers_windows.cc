// nghttpd on Windows: none. It prints nothing when it is ready, and the one place its port shows
// is its listening socket among its descriptors in Linux's /proc, which the Linux children that
// wine runs for a Windows test process (testing/e2e/child_windows.cc) do not open to it.
#include "cloud/testing/external_peers.h"

namespace cloud::testing {

base::Result<ExternalPeer> StartNghttpd(const std::string&) {
  return base::Fail(base::Error("nghttpd is not run on Windows: its port shows only in Linux's /proc"));
}

}  // namespace cloud::testing
