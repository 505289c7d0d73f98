#include <cstdio>

#include "base/exit.h"
#include "halvane/start.h"

int main(int argc, char** argv) {
  halvane::Start(argc, argv);
  std::fputs("Usage: ferrovault-attest [-ip=<appliance address>] [-env=dev|staging|prod] [-activation] [-v]\n",
             stdout);
  base::Exit(0);
}
