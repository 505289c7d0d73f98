// The owner-only access list: two allowed entries (the token's user, LocalSystem) in a
// descriptor marked protected, made self-relative so that it moves as plain bytes.
#include "base/os/internal/owner_only.h"

#define WIN32_LEAN_AND_MEAN 1
#define NOMINMAX 1
#include <windows.h>

#include <string_view>

#include "base/format.h"
#include "base/os/internal/token_user.h"
#include "base/os/win32.h"

namespace base::os::internal {
namespace {

// Room for `bytes` bytes in 8-byte words, which align every structure the descriptor holds.
std::vector<std::uint64_t> Words(DWORD bytes) { return std::vector<std::uint64_t>((bytes + 7) / 8); }

Error StepFailed(std::string_view step) {
  return Errorf("owner-only access list: %s: %w", step, win32::LastWin32Error());
}

}  // namespace

Result<OwnerOnlySecurity> OwnerOnlySecurity::Make(Target target) {
  Result<std::vector<std::uint64_t>> token_user = ProcessTokenUser();
  if (!token_user) return Fail(Errorf("owner-only access list: %w", token_user.error()));
  const PSID user = reinterpret_cast<const TOKEN_USER*>(token_user->data())->User.Sid;

  std::vector<std::uint64_t> system_sid = Words(SECURITY_MAX_SID_SIZE);
  DWORD system_size = SECURITY_MAX_SID_SIZE;
  if (!::CreateWellKnownSid(WinLocalSystemSid, nullptr, system_sid.data(), &system_size)) {
    return Fail(StepFailed("make the system account's SID"));
  }
  const PSID system = system_sid.data();

  // A process of the system account itself gets one entry.
  const bool user_is_system = ::EqualSid(user, system);
  constexpr DWORD kAceBase = sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD);  // less SidStart
  DWORD acl_size = sizeof(ACL) + kAceBase + ::GetLengthSid(user);
  if (!user_is_system) acl_size += kAceBase + ::GetLengthSid(system);
  std::vector<std::uint64_t> acl_bytes = Words(acl_size);
  const PACL acl = reinterpret_cast<PACL>(acl_bytes.data());
  const DWORD inherit = target == Target::kFolder ? OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE : 0;
  if (!::InitializeAcl(acl, static_cast<DWORD>(acl_bytes.size() * 8), ACL_REVISION) ||
      !::AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, user) ||
      (!user_is_system && !::AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, system))) {
    return Fail(StepFailed("build the access list"));
  }

  SECURITY_DESCRIPTOR absolute{};
  if (!::InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION) ||
      !::SetSecurityDescriptorDacl(&absolute, TRUE, acl, FALSE) ||
      !::SetSecurityDescriptorControl(&absolute, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    return Fail(StepFailed("build the security descriptor"));
  }
  DWORD size = 0;
  ::MakeSelfRelativeSD(&absolute, nullptr, &size);
  std::vector<std::uint64_t> descriptor = Words(size);
  if (!::MakeSelfRelativeSD(&absolute, descriptor.data(), &size)) {
    return Fail(StepFailed("make the security descriptor self-relative"));
  }
  return OwnerOnlySecurity(std::move(descriptor));
}

}  // namespace base::os::internal
