// Retired options: names that a package no longer uses but that old command lines may still
// give. A retired option parses in every spelling of a boolean, throws its value away and is
// hidden from every help form; the names that were set are remembered.
//
// Declare from a package's Init() on the start-up thread; SetNames and WarnSetRetired may be
// called from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace base::retiredflag {

// Declares the retired boolean option `name` on the process-wide set, declared by the
// qualified function name `declarer`, with usage "retired flag", and hides it.
void NewBool(std::string_view declarer, std::string_view name);

// The retired options that were given a value so far, in byte order.
std::vector<std::string> SetNames();

// Logs "WARNING: setting retired flag --<name>" for each retired option that was set.
void WarnSetRetired();

// Registers WarnSetRetired with the start-up routine (which this program never runs).
void Init();

}  // namespace base::retiredflag
