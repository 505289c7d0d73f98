// The process start-up state: whether the maker's full server start-up routine has run.
//
// The logger reads it for every entry (before start-up every line goes to standard error
// behind a prefix, and no log file is written). Nothing in this program sets it; tests reach
// the started state through SetInitializedForTest. Safe from any thread.
#pragma once

namespace halvane::registry {

// True once the start-up routine has run (the state word is 1).
bool Initialized();

// Sets the state word to 1 (true) or 0; for tests of the started mode only.
void SetInitializedForTest(bool started);

}  // namespace halvane::registry
