// Prints the document of the default credentials that detection finds from this process's
// environment and exits 0; with none found, or credentials that no file gave, it prints why to
// standard error and exits 1. Used by the tests of credentials under folders named outside ASCII.
#include <cstdio>

#include "cloud/auth/credentials/detect.h"

int main() {
  cloud::auth::credentials::DetectOptions opts;
  const auto creds = cloud::auth::credentials::DetectDefault(&opts);
  if (!creds) {
    std::fprintf(stderr, "%s\n", creds.error().message().c_str());
    return 1;
  }
  const auto json = (*creds)->JSON();
  if (!json) {
    std::fputs("credentials that no file gave\n", stderr);
    return 1;
  }
  std::fwrite(json->data(), 1, json->size(), stdout);
  return 0;
}
