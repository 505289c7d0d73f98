// Windows' handles: never inherited by the programs the process starts. A pipe's reads: only its
// end ends them. What POSIX creates for its owner alone: access lists, read back from the system,
// that admit the user and the system account alone.
#define WIN32_LEAN_AND_MEAN 1
#define NOMINMAX 1
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#undef ReplaceFile  // windows.h's name for ReplaceFileA: the test calls base::os::ReplaceFile

#include <gtest/gtest.h>
#include <io.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "base/os/file.h"
#include "base/os/internal/owner_only.h"
#include "base/os/win32.h"
#include "base/testutil/read_file.h"
#include "base/testutil/temp_dir.h"

namespace base::os {
namespace {

TEST(FileWindowsTest, HandlesAreNotInherited) {
  base::testutil::TempDir dir("file_windows_test");
  const Result<File> file = File::Open(dir.Write("data", "x"));
  ASSERT_TRUE(file) << file.error().message();
  DWORD flags = 0;
  ASSERT_TRUE(::GetHandleInformation(reinterpret_cast<HANDLE>(::_get_osfhandle(file->fd())), &flags));
  EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
}

// A message-type pipe read one message at a time is where wine, as Windows, reads a writer's
// empty write (a zero-length message) as 0 bytes with the pipe still open; only the pipe's end
// ends what a read gives.
TEST(FileWindowsTest, AReadOfAPipePassesEmptyWritesAndEndsAtThePipesEnd) {
  const std::string name = "\\\\.\\pipe\\halvane-file-test-m\u00fcller-" + std::to_string(::GetCurrentProcessId());
  HANDLE writer = ::CreateNamedPipeW(win32::Widen(name).c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_WAIT, 1,
                                     4096, 4096, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE) << ::GetLastError();
  OpenOptions read_write;  // a pipe's read mode is set through a handle that may write
  read_write.access = OpenOptions::Access::kReadWrite;
  const Result<File> file = File::Open(name, read_write);
  ASSERT_TRUE(file) << file.error().message();
  DWORD mode = PIPE_READMODE_MESSAGE;
  const HANDLE reader = reinterpret_cast<HANDLE>(::_get_osfhandle(file->fd()));
  ASSERT_TRUE(::SetNamedPipeHandleState(reader, &mode, nullptr, nullptr)) << ::GetLastError();
  for (std::string_view message : {"one\n", "", "two\n", "", ""}) {
    DWORD wrote = 0;
    EXPECT_TRUE(::WriteFile(writer, message.data(), static_cast<DWORD>(message.size()), &wrote, nullptr));
  }
  ::CloseHandle(writer);  // what it wrote stays readable

  std::string seen;
  char buf[64];
  for (int reads = 0; reads < 10; ++reads) {
    const Result<std::size_t> n = file->Read(buf, sizeof buf);
    ASSERT_TRUE(n) << n.error().message();
    if (*n == 0) break;
    seen.append(buf, *n);
  }
  EXPECT_EQ(seen, "one\ntwo\n");
}

constexpr char kSystemSid[] = "S-1-5-18";

std::string SidText(PSID sid) {
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text)) return "<unprintable SID>";
  std::string out = win32::Narrow(text);
  ::LocalFree(text);
  return out;
}

std::string ProcessUserSid() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return "<no token>";
  std::vector<std::uint64_t> user(128);
  DWORD size = 0;
  const bool got = ::GetTokenInformation(token, TokenUser, user.data(), static_cast<DWORD>(user.size() * 8), &size);
  ::CloseHandle(token);
  return got ? SidText(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid) : "<no token user>";
}

// An access list's protection and entries, as the system reads them back or as a descriptor
// holds them.
struct AccessList {
  struct Entry {
    std::string sid;
    BYTE type = 0;
    BYTE flags = 0;
    ACCESS_MASK mask = 0;
  };
  bool is_protected = false;
  bool present = false;  // no list at all admits everyone
  std::vector<Entry> entries;
};

AccessList ListOf(PSECURITY_DESCRIPTOR descriptor, PACL dacl) {
  AccessList list;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (::GetSecurityDescriptorControl(descriptor, &control, &revision)) {
    list.is_protected = (control & SE_DACL_PROTECTED) != 0;
  }
  list.present = dacl != nullptr;
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) break;
    AccessList::Entry entry;
    entry.type = static_cast<const ACE_HEADER*>(ace)->AceType;
    entry.flags = static_cast<const ACE_HEADER*>(ace)->AceFlags;
    if (entry.type == ACCESS_ALLOWED_ACE_TYPE || entry.type == ACCESS_DENIED_ACE_TYPE) {
      // Both kinds share the layout: header, mask, SID.
      const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
      entry.mask = allowed->Mask;
      entry.sid = SidText(const_cast<DWORD*>(&allowed->SidStart));
    }
    list.entries.push_back(entry);
  }
  return list;
}

AccessList ReadAccessList(const std::string& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD code = ::GetNamedSecurityInfoW(win32::Widen(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                             nullptr, nullptr, &dacl, nullptr, &descriptor);
  if (code != ERROR_SUCCESS) {
    ADD_FAILURE() << "access list of " << path << ": " << win32::Win32Error(code).message();
    return {};
  }
  AccessList list = ListOf(descriptor, dacl);
  ::LocalFree(descriptor);
  return list;
}

// The descriptor that the file layer hands to CreateFileW and CreateDirectoryW: protected, full
// access for the user and the system account alone, and for a folder entries that its files and
// folders inherit. (Under wine this is where protection shows: wine keeps no protection flag.)
TEST(FileWindowsTest, TheOwnerOnlyDescriptorIsAProtectedListOfTheUserAndTheSystem) {
  using internal::OwnerOnlySecurity;
  const struct {
    OwnerOnlySecurity::Target target;
    BYTE flags;
  } cases[] = {{OwnerOnlySecurity::Target::kFile, 0},
               {OwnerOnlySecurity::Target::kFolder, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE}};
  const std::set<std::string> expected = {ProcessUserSid(), kSystemSid};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.flags));
    Result<OwnerOnlySecurity> security = OwnerOnlySecurity::Make(c.target);
    ASSERT_TRUE(security) << security.error().message();
    PSECURITY_DESCRIPTOR descriptor = security->descriptor();
    ASSERT_TRUE(::IsValidSecurityDescriptor(descriptor));
    BOOL present = FALSE;
    BOOL defaulted = TRUE;
    PACL dacl = nullptr;
    ASSERT_TRUE(::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
    EXPECT_TRUE(present);
    EXPECT_FALSE(defaulted);
    const AccessList list = ListOf(descriptor, dacl);
    EXPECT_TRUE(list.is_protected);
    std::set<std::string> sids;
    for (const AccessList::Entry& entry : list.entries) {
      EXPECT_EQ(entry.type, ACCESS_ALLOWED_ACE_TYPE) << entry.sid;
      EXPECT_EQ(entry.flags, c.flags) << entry.sid;
      EXPECT_EQ(entry.mask, static_cast<ACCESS_MASK>(FILE_ALL_ACCESS)) << entry.sid;
      sids.insert(entry.sid);
    }
    EXPECT_EQ(list.entries.size(), 2u);
    EXPECT_EQ(sids, expected);
  }
}

// What the file layer makes for its owner alone, each named for the messages.
struct OwnerOnlyPath {
  std::string what;
  std::string path;
};

// In `dir`, under names outside ASCII: new files of modes 0600 and 0700, a new temporary
// folder, and an ordinary file replaced by an owner-only one (the file layer's calls take UTF-8).
std::vector<OwnerOnlyPath> MakeOwnerOnly(const base::testutil::TempDir& dir) {
  const std::string in = dir.path().string() + "\\";
  std::vector<OwnerOnlyPath> made;
  auto create = [](const std::string& path, unsigned mode) {
    OpenOptions options;
    options.access = OpenOptions::Access::kWrite;
    options.create_new = true;
    options.mode = mode;
    const Result<File> file = File::Open(path, options);
    ASSERT_TRUE(file) << path << ": " << file.error().message();
    EXPECT_TRUE(file->Write("clé", 4));
  };
  create(in + "clé-0600", 0600);
  made.push_back({"file of mode 0600", in + "clé-0600"});
  create(in + "clé-0700", 0700);
  made.push_back({"file of mode 0700", in + "clé-0700"});
  const Result<std::string> folder = MakeTempDir(in + "dossier-é-");
  EXPECT_TRUE(folder) << folder.error().message();
  if (folder) made.push_back({"temporary folder", *folder});
  const std::string replaced = dir.Write("record", "old");
  create(in + "relevé.new", 0600);
  EXPECT_FALSE(ReplaceFile(in + "relevé.new", replaced));
  EXPECT_EQ(base::testutil::ReadFile(replaced), "clé");
  made.push_back({"file replaced by one of mode 0600", replaced});
  return made;
}

// Under wine too: the list read back allows the user and the system account alone, and none of
// its entries is inherited from the folder.
TEST(FileWindowsTest, OwnerOnlyCreationsAdmitTheUserAndTheSystemAlone) {
  base::testutil::TempDir dir("file_windows_test");
  const std::set<std::string> expected = {ProcessUserSid(), kSystemSid};
  for (const OwnerOnlyPath& made : MakeOwnerOnly(dir)) {
    SCOPED_TRACE(made.what);
    const AccessList list = ReadAccessList(made.path);
    EXPECT_TRUE(list.present);
    std::set<std::string> sids;
    for (const AccessList::Entry& entry : list.entries) {
      EXPECT_EQ(entry.type, ACCESS_ALLOWED_ACE_TYPE) << entry.sid;
      EXPECT_EQ(entry.flags & INHERITED_ACE, 0) << entry.sid;
      sids.insert(entry.sid);
    }
    EXPECT_EQ(sids, expected);
  }
}

// Windows only (wine keeps no protection flag on a list): the owner-only lists are protected, so
// that no inheritable entry of the folder joins them later, while a file of mode 0644 made in an
// owner-only folder keeps the folder's entries, which it inherits.
TEST(FileWindowsTest, OwnerOnlyAccessListsAreProtected) {
  base::testutil::TempDir dir("file_windows_test");
  for (const OwnerOnlyPath& made : MakeOwnerOnly(dir)) {
    EXPECT_TRUE(ReadAccessList(made.path).is_protected) << made.what;
  }
  OpenOptions options;
  options.access = OpenOptions::Access::kWrite;
  options.create_new = true;
  options.mode = 0644;
  const std::string ordinary = dir.path().string() + "\\ordinaire";
  ASSERT_TRUE(File::Open(ordinary, options));
  const AccessList list = ReadAccessList(ordinary);
  EXPECT_FALSE(list.is_protected);
  std::set<std::string> sids;
  for (const AccessList::Entry& entry : list.entries) {
    EXPECT_NE(entry.flags & INHERITED_ACE, 0) << entry.sid;
    sids.insert(entry.sid);
  }
  EXPECT_EQ(sids, (std::set<std::string>{ProcessUserSid(), kSystemSid}));
}

}  // namespace
}  // namespace base::os
