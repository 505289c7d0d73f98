/*
 * Reads the user record of the process's access token into a buffer of 64-bit words, which aligns
 * the TOKEN_USER at its start.
 */
#include "base/os/internal/token_user.h"

#define WIN32_LEAN_AND_MEAN 1
#define NOMINMAX 1
#include <windows.h>

#include "base/format.h"
#include "base/os/win32.h"

namespace base::os::internal {

Result<std::vector<std::uint64_t>> ProcessTokenUser() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return Fail(Errorf("open the process's token: %w", win32::LastWin32Error()));
  }
  std::vector<std::uint64_t> user;
  DWORD size = 0;
  Error err;
  // The first pass offers 0 bytes and fails with the size needed; the buffer grows and the call
  // repeats.
  while (!::GetTokenInformation(token, TokenUser, user.data(), static_cast<DWORD>(user.size() * sizeof(std::uint64_t)),
                                &size)) {
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
      err = Errorf("read the token's user: %w", win32::LastWin32Error());
      break;
    }
    // Rounds up to whole words: 44 bytes give (44 + 7) / 8 = 6.
    user.resize((size + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
  }
  ::CloseHandle(token);
  if (err) return Fail(std::move(err));
  return user;
}

}  // namespace base::os::internal
