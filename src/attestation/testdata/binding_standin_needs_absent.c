/* A stand-in library that imports from a library that exists nowhere (binding_absent.def), so
   the system cannot load it: to the loader it is as missing as that library. */
__declspec(dllimport) int BindingAbsent(void);
__declspec(dllexport) int BindingStandIn(void) { return BindingAbsent(); }
