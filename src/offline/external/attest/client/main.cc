/*
 * Runs the client tool: reserves the standard descriptors first, starts the process with the
 * tool's Init, then exits with the status Main returns.
 */
#include "base/exit.h"
#include "halvane/start.h"
#include "offline/external/attest/client/console.h"
#include "offline/external/attest/client/flows.h"
#include "offline/external/attest/client/terminal.h"
#include "offline/external/attest/client/tool.h"

int main(int argc, char** argv) {
  namespace client = offline::external::attest::client;
  client::ReserveStandardDescriptors();
  halvane::Start(argc, argv, client::Init);
  base::Exit(client::Main(client::Console::Standard(), client::BuiltInFlows()));
}
