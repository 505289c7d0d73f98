// Where the process looks for the libraries it loads by name. Windows looks in the program's own
// folder first, and in the working folder and PATH after the system folders: a file named like a
// system library beside a downloaded program, or in the folder it runs in, would run inside the
// program. POSIX has no such search (the dynamic linker never looks in the program's folder), so
// there nothing changes.
#pragma once

#include "base/error.h"

namespace base::os {

// Narrows every later search of the process by name to the system folder: the libraries that the
// program, the libraries it carries and the system's own libraries load by name, and the
// program's imports that are loaded on their first call (the Windows executables' system imports
// outside the known DLLs: cmake/windows_system_libraries.cmake), which come from the system
// folder however early they are called. The error is the system's, should it refuse.
//
// Call first at the start of a program, on its start-up thread; calling again does no harm.
Error RestrictLibrarySearch();

}  // namespace base::os
