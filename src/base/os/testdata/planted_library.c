/* A library that a test plants under a system library's name (bcrypt.dll, ncrypt.dll, ...) beside
   a program or in its working folder. Whoever loads it runs its entry point, which records the
   load as an empty file named after the library's own file with ".loaded" added, beside it. It
   exports nothing: a program that calls into it fails, and the marker shows why. */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

static void RecordLoad(HINSTANCE self) {
  WCHAR path[MAX_PATH + 8];
  const DWORD length = GetModuleFileNameW(self, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  lstrcpyW(path + length, L".loaded");
  HANDLE marker = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (marker != INVALID_HANDLE_VALUE) CloseHandle(marker);
}

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved) {
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) RecordLoad(self);
  return TRUE;
}
