/* A stand-in for ncrypt.dll with the eight procedures that are bound before crypt32.dll's, and
   not the two bound after them. */
__declspec(dllexport) int NCryptOpenStorageProvider(void) { return 0; }
__declspec(dllexport) int NCryptFreeObject(void) { return 0; }
__declspec(dllexport) int NCryptGetProperty(void) { return 0; }
__declspec(dllexport) int NCryptSetProperty(void) { return 0; }
__declspec(dllexport) int NCryptOpenKey(void) { return 0; }
__declspec(dllexport) int NCryptCreatePersistedKey(void) { return 0; }
__declspec(dllexport) int NCryptFinalizeKey(void) { return 0; }
__declspec(dllexport) int NCryptDeleteKey(void) { return 0; }
