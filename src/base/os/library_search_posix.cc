#include "base/os/library_search.h"

namespace base::os {

// The dynamic linker searches the system's library folders and the paths the binary and the
// environment name, never the program's own folder or the working folder.
Error RestrictLibrarySearch() { return {}; }

}  // namespace base::os
