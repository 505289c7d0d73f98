// The account name of a Windows process comes from its access token: the token's user SID,
// looked up as an account, and taken only for an account of the user kind. The domain is left
// out.
#include "base/os/user.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <sddl.h>

#include <cstdint>
#include <cwchar>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/os/internal/account.h"
#include "base/os/internal/token_user.h"
#include "base/os/win32.h"

namespace base::os {
namespace {

// "S-1-5-21-..." for the error texts.
std::string SidText(PSID sid) {
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text)) return "<unprintable SID>";
  std::string out = win32::Narrow(text);
  ::LocalFree(text);
  return out;
}

}  // namespace

namespace internal {

Result<std::string> UserAccountName(const void* sid_bytes) {
  PSID sid = const_cast<void*>(sid_bytes);
  // First the sizes, terminators included: asked for with no buffers, since given empty ones
  // wine answers success and writes nothing. Then the names, of which the domain is dropped.
  DWORD name_size = 0;
  DWORD domain_size = 0;
  SID_NAME_USE kind;
  if (!::LookupAccountSidW(nullptr, sid, nullptr, &name_size, nullptr, &domain_size, &kind) &&
      ::GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    return Fail(Errorf("user: lookup account %s: %v", SidText(sid), win32::LastWin32Error()));
  }
  std::wstring name(name_size, L'\0');
  std::wstring domain(domain_size, L'\0');
  if (!::LookupAccountSidW(nullptr, sid, name.data(), &name_size, domain.data(), &domain_size, &kind)) {
    return Fail(Errorf("user: lookup account %s: %v", SidText(sid), win32::LastWin32Error()));
  }
  name.resize(std::wcslen(name.c_str()));
  if (kind != SidTypeUser) {
    return Fail(Errorf("user: account %s (%s) is not a user account but of kind %d", SidText(sid),
                       win32::Narrow(name), static_cast<int>(kind)));
  }
  return win32::Narrow(name);
}

}  // namespace internal

Result<std::string> UserName() {
  const Result<std::vector<std::uint64_t>> token_user = internal::ProcessTokenUser();
  if (!token_user) return Fail(Errorf("user: %w", token_user.error()));
  return internal::UserAccountName(reinterpret_cast<const TOKEN_USER*>(token_user->data())->User.Sid);
}

}  // namespace base::os
