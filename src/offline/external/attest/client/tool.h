// The tool's main program: its start-up step, its key files and the whole process flow.
//
// Init runs once from the process start, last of all packages; Main runs on the main thread.
#pragma once

#include "offline/external/attest/client/console.h"
#include "offline/external/attest/client/flows.h"
#include "offline/external/attest/keys/keys.h"

namespace offline::external::attest::client {

// Builds the map of built-in key files (a broken key tree ends the process; a build stamped
// with a version drops the development key from it, saying so on standard error) and declares
// the tool's options.
void Init();

// The candidate keys for the current value of the option "env".
keys::KeyList PublicKeys();

// Parses the command line, prints the version when asked, runs once, prints "Press enter to
// exit" and waits for a line (on a terminal, one typed after the prompt). Returns the status to end the process with. Option errors, help,
// "version" and any argument left after the options end the process before a run.
int Main(Console& console, Flows& flows);

}  // namespace offline::external::attest::client
