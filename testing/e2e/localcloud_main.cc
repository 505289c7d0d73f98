// ferrovault-attest-localcloud: the tool with its cloud deployment taken from the JSON file that
// FERROVAULT_LOCALCLOUD names (see localcloud.h). Without a usable file it ends with status 2
// before anything else runs, so it never reaches a cloud service of the built-in deployment.
#include <cstdio>
#include <memory>

#include "base/env.h"
#include "base/exit.h"
#include "halvane/start.h"
#include "offline/external/attest/client/console.h"
#include "offline/external/attest/client/activation.h"
#include "offline/external/attest/client/flows.h"
#include "offline/external/attest/client/terminal.h"
#include "offline/external/attest/client/tool.h"
#include "testing/e2e/localcloud.h"

int main(int argc, char** argv) {
  namespace client = offline::external::attest::client;
  client::ReserveStandardDescriptors();
  const std::string path = base::Getenv("FERROVAULT_LOCALCLOUD");
  base::Result<client::CloudLimits> limits = base::Fail(base::Error("local cloud: FERROVAULT_LOCALCLOUD names no file"));
  if (!path.empty()) limits = e2e::ApplyLocalCloud(path);
  if (!limits) {
    std::fprintf(stderr, "%s\n", limits.error().message().c_str());
    return 2;
  }
  halvane::Start(argc, argv, client::Init);
  const std::unique_ptr<client::Flows> flows = client::NewBuiltInFlows(*limits);
  base::Exit(client::Main(client::Console::Standard(), *flows));
}
