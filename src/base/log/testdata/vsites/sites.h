// Call sites of V in source files of chosen names, for the verbosity tests: each function answers
// V(level) from its own file.
#pragma once

#include "base/log/verbosity.h"

namespace base::log::vsites {

bool FromServer(Level level);   // server.cc
bool FromClient(Level level);   // client.cc
bool FromServe(Level level);    // serve.cc
bool FromNetwork(Level level);  // network.h

}  // namespace base::log::vsites
