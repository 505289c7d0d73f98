// Starts as the tool does up to the attestation library's start: narrows its library search,
// binds the platform libraries (attestation::Init, which ends the process with status 2 when that
// fails), then prints "bound" and ends with status 0.
#include <cstdio>

#include "attestation/platform.h"
#include "base/exit.h"
#include "base/os/library_search.h"

int main() {
  if (base::Error err = base::os::RestrictLibrarySearch()) {
    std::fprintf(stderr, "%s\n", err.message().c_str());
    base::Exit(2);
  }
  attestation::Init();
  std::fputs("bound\n", stdout);
  base::Exit(0);
}
