// Files through Win32 handles wrapped in C run-time descriptors (_open_osfhandle), so that
// callers keep descriptors on both platforms: handles are made not inheritable (the close-on-exec
// of Windows), paths are converted from UTF-8, and the share modes let other opens, renames and
// deletions of the file go on as they do on POSIX. What POSIX would create for its owner alone
// gets the owner-only access list (internal/owner_only.h).
#include "base/os/file.h"

#define WIN32_LEAN_AND_MEAN 1
#define NOMINMAX 1
#include <windows.h>
#undef ReplaceFile  // windows.h's name for ReplaceFileA: this file defines base::os::ReplaceFile

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

#include "base/os/internal/owner_only.h"
#include "base/os/win32.h"
#include "base/rand/rand.h"

namespace base::os {
namespace {

using internal::OwnerOnlySecurity;

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

// Windows' calls take at most 4 GiB less one byte at a time; a read is cut to 1 GiB.
DWORD Chunk(std::size_t size) { return static_cast<DWORD>(std::min<std::size_t>(size, std::size_t{1} << 30)); }

}  // namespace

File::~File() {
  if (fd_ >= 0) ::_close(fd_);
}

File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::_close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Result<File> File::Open(const std::string& path, const OpenOptions& options) {
  DWORD access = GENERIC_READ;
  int crt_flags = _O_RDONLY;
  if (options.access == OpenOptions::Access::kWrite) {
    access = GENERIC_WRITE;
    crt_flags = _O_WRONLY;
  } else if (options.access == OpenOptions::Access::kReadWrite) {
    access = GENERIC_READ | GENERIC_WRITE;
    crt_flags = _O_RDWR;
  }
  SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};  // the handle is not inherited
  std::optional<OwnerOnlySecurity> owner_only;
  if (options.create_new && internal::IsOwnerOnly(options.mode)) {
    Result<OwnerOnlySecurity> made = OwnerOnlySecurity::Make(OwnerOnlySecurity::Target::kFile);
    if (!made) return Fail(made.error());
    owner_only = std::move(*made);
    security.lpSecurityDescriptor = owner_only->descriptor();
  }
  const DWORD disposition = options.create_new ? CREATE_NEW : OPEN_EXISTING;
  DWORD attributes = FILE_ATTRIBUTE_NORMAL;
  if (options.create_new && (options.mode & 0222) == 0) attributes = FILE_ATTRIBUTE_READONLY;
  if (options.no_follow) attributes |= FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE h = ::CreateFileW(win32::Widen(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           &security, disposition, attributes, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(win32::LastWin32Error());
  if (options.no_follow) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info)) {
      Error err = win32::LastWin32Error();
      ::CloseHandle(h);
      return Fail(std::move(err));
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      ::CloseHandle(h);
      return Fail(win32::Win32Error(ERROR_CANT_RESOLVE_FILENAME));
    }
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), crt_flags | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) {
    const int e = errno;
    ::CloseHandle(h);
    return Fail(MakeSystemError(e));
  }
  return File(fd);
}

Result<FileInfo> File::Info() const {
  const HANDLE h = HandleOf(fd_);
  // Pipes and character devices have neither a size nor file information.
  if (::GetFileType(h) != FILE_TYPE_DISK) return FileInfo{};
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) return Fail(win32::LastWin32Error());
  const bool regular = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  return FileInfo{regular, (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow};
}

// A pipe also gives 0 bytes for a writer's write of 0 bytes (a zero-length message): only
// ERROR_BROKEN_PIPE is its end, so such a read is made again.
Result<std::size_t> File::Read(void* data, std::size_t size) const {
  const HANDLE h = HandleOf(fd_);
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(h, data, Chunk(size), &got, nullptr)) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return 0;  // the writer's end
      return Fail(win32::Win32Error(code));
    }
    if (got > 0 || size == 0 || ::GetFileType(h) != FILE_TYPE_PIPE) return got;
  }
}

// A read at an offset moves a synchronous handle's position past the bytes read, so the position
// is put back after it, as pread leaves it.
Result<std::size_t> File::ReadAt(void* data, std::size_t size, std::uint64_t offset) const {
  const HANDLE h = HandleOf(fd_);
  LARGE_INTEGER position{};
  if (!::SetFilePointerEx(h, LARGE_INTEGER{}, &position, FILE_CURRENT)) return Fail(win32::LastWin32Error());
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  const bool read = ::ReadFile(h, data, Chunk(size), &got, &at);
  const DWORD code = read ? ERROR_SUCCESS : ::GetLastError();
  if (!::SetFilePointerEx(h, position, nullptr, FILE_BEGIN)) return Fail(win32::LastWin32Error());
  if (code == ERROR_HANDLE_EOF) return 0;
  if (code != ERROR_SUCCESS) return Fail(win32::Win32Error(code));
  return got;
}

Result<std::size_t> File::Write(const void* data, std::size_t size) const {
  DWORD wrote = 0;
  if (!::WriteFile(HandleOf(fd_), data, Chunk(size), &wrote, nullptr)) return Fail(win32::LastWin32Error());
  return wrote;
}

Result<std::uint64_t> File::SeekToEnd() const {
  LARGE_INTEGER end{};
  if (!::SetFilePointerEx(HandleOf(fd_), LARGE_INTEGER{}, &end, FILE_END)) return Fail(win32::LastWin32Error());
  return static_cast<std::uint64_t>(end.QuadPart);
}

Error File::Truncate(std::uint64_t size) const {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  if (!::SetFileInformationByHandle(HandleOf(fd_), FileEndOfFileInfo, &end, sizeof end)) {
    return win32::LastWin32Error();
  }
  return Error();
}

Error File::SetMode(unsigned) const { return Error(); }

Error File::Sync() const {
  if (!::FlushFileBuffers(HandleOf(fd_))) return win32::LastWin32Error();
  return Error();
}

Error File::Lock(bool wait) const {
  OVERLAPPED far_byte{};
  far_byte.OffsetHigh = 0x40000000;  // 2^62
  const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  if (!::LockFileEx(HandleOf(fd_), flags, 0, 1, 0, &far_byte)) return win32::LastWin32Error();
  return Error();
}

// Windows' locks are not advisory: one on the first byte would keep readers from the file.
Error File::TryRecordLock() const { return Lock(/*wait=*/false); }

Error File::SetBlocking() const { return Error(); }

Result<FileInfo> PathInfo(const std::string& path) {
  // Opened for its attributes alone, which any share mode of other opens allows; backup
  // semantics let the open take a folder as well, and the open follows links.
  HANDLE h = ::CreateFileW(win32::Widen(path).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(win32::LastWin32Error());
  BY_HANDLE_FILE_INFORMATION info{};
  const bool got = ::GetFileInformationByHandle(h, &info);
  const bool disk = ::GetFileType(h) == FILE_TYPE_DISK;
  Error err = got ? Error() : win32::LastWin32Error();
  ::CloseHandle(h);
  if (err) return Fail(std::move(err));
  const bool regular = disk && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  return FileInfo{regular, (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow};
}

// -1 for a descriptor that is not open, -2 for a standard one without a console or stream.
bool DescriptorIsOpen(int fd) { return ::_get_osfhandle(fd) >= 0; }

Result<std::string> MakeTempDir(const std::string& prefix) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  constexpr int kTries = 100;
  Result<OwnerOnlySecurity> owner_only = OwnerOnlySecurity::Make(OwnerOnlySecurity::Target::kFolder);
  if (!owner_only) return Fail(owner_only.error());
  SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), owner_only->descriptor(), FALSE};
  DWORD code = ERROR_ALREADY_EXISTS;
  for (int i = 0; i < kTries && code == ERROR_ALREADY_EXISTS; ++i) {
    std::string path = prefix;
    for (int k = 0; k < 6; ++k) path += kLetters[rand::Int64n(sizeof kLetters - 1)];
    if (::CreateDirectoryW(win32::Widen(path).c_str(), &security)) return path;
    code = ::GetLastError();
  }
  return Fail(win32::Win32Error(code));
}

Error ReplaceFile(const std::string& from, const std::string& to) {
  if (!::MoveFileExW(win32::Widen(from).c_str(), win32::Widen(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return win32::LastWin32Error();
  }
  return Error();
}

}  // namespace base::os
