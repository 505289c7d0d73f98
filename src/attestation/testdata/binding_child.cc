// Starts as the tool does up to the attestation library's start: binds the platform libraries
// (attestation::Init, which ends the process with status 2 when that fails), then prints
// "bound" and ends with status 0.
#include <cstdio>

#include "attestation/platform.h"
#include "base/exit.h"

int main() {
  attestation::Init();
  std::fputs("bound\n", stdout);
  base::Exit(0);
}
