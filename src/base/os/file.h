// Files as the tree opens them beyond what std::filesystem and the standard streams offer: an
// open that never hands its descriptor to the programs the process starts and can refuse a
// final symbolic link, reads at an offset, writes, cuts, commits to storage, advisory locks; and
// what a path names, new temporary folders and the atomic replacement of a file.
//
// A File is used by one thread at a time; the free functions may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/result.h"

namespace base::os {

// How File::Open opens a path.
struct OpenOptions {
  enum class Access { kRead, kWrite, kReadWrite };
  Access access = Access::kRead;
  // Creates the file and fails with EEXIST when the path exists, a symbolic link included.
  bool create_new = false;
  // The permission bits a created file gets, before the umask. Windows has none: there a mode
  // without group or other bits (0600, 0400) gives the file a protected access list that admits
  // the process's user and the system account alone, and any other mode leaves the file the
  // entries its folder passes on.
  unsigned mode = 0666;
  // Fails with ELOOP when the path's last component is a symbolic link (on Windows any reparse
  // point: links and junctions).
  bool no_follow = false;
  // The open does not wait for a FIFO's writer or a terminal's line and takes no controlling
  // terminal, and reads do not wait either until SetBlocking (O_NONBLOCK | O_NOCTTY). Windows
  // has no FIFOs: there it changes nothing.
  bool no_wait = false;
};

// What File::Info tells of an open file.
struct FileInfo {
  bool regular = false;    // a regular file (not a folder, FIFO, device or socket)
  std::uint64_t size = 0;  // in bytes
};

// An open file, closed with the object. Its descriptor is close-on-exec (on Windows its handle
// is not inheritable), so no program the process starts gets it. Errors are system errors
// (base::SystemError) without the path: callers add it with MakePathError.
class File {
 public:
  File() = default;  // no file
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;

  static Result<File> Open(const std::string& path, const OpenOptions& options = {});

  bool is_open() const { return fd_ >= 0; }
  // The C library's descriptor, for read(2) and write(2) (Windows' C run-time takes it too);
  // -1 without a file.
  int fd() const { return fd_; }

  Result<FileInfo> Info() const;
  // Up to `size` bytes at the current position; 0 at the end of the file.
  Result<std::size_t> Read(void* data, std::size_t size) const;
  // Up to `size` bytes at `offset`; 0 at or past the end. The position does not move (pread; on
  // Windows it is put back after the read).
  Result<std::size_t> ReadAt(void* data, std::size_t size, std::uint64_t offset) const;
  // Writes up to `size` bytes at the current position and gives how many were taken (at least
  // one unless `size` is 0); retries interruptions. Windows takes at most 1 GiB a call.
  Result<std::size_t> Write(const void* data, std::size_t size) const;
  // Moves the position to the end of the file and gives it (lseek; SetFilePointerEx).
  Result<std::uint64_t> SeekToEnd() const;
  // Makes the file `size` bytes long, cutting what lies past it or adding zeros; the position
  // does not move (ftruncate; SetFileInformationByHandle).
  Error Truncate(std::uint64_t size) const;
  // Gives the file the permission bits `mode`, whatever the umask was when it was made (fchmod).
  // Windows has no permission bits: there it changes nothing.
  Error SetMode(unsigned mode) const;
  // Commits what was written to storage (fsync; FlushFileBuffers).
  Error Sync() const;
  // Takes the exclusive advisory lock of the file (flock), waiting for it or, without `wait`,
  // failing at once while another open file holds it. It lasts until the file is closed. On
  // Windows it is a lock of one byte far past any file's end (LockFileEx), since Windows' locks
  // keep others from reading and writing the bytes they cover.
  Error Lock(bool wait) const;
  // Takes, without waiting, the exclusive record lock of the file's first byte, held until the
  // file is closed; fails at once (EAGAIN or EACCES) while another open file holds it. On POSIX
  // it is an open-file-description lock (F_OFD_SETLK), which the POSIX record locks (fcntl
  // F_SETLK) of other processes on that byte respect, and they it, unlike Lock's flock. Windows'
  // record locks keep every other open file from reading and writing the bytes they cover, so
  // there it is the lock that Lock takes, far past any file's end, which only other lockers see.
  Error TryRecordLock() const;
  // Makes reads of a file opened with `no_wait` wait again (no effect on Windows).
  Error SetBlocking() const;

 private:
  explicit File(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// What `path` names, following symbolic links (stat; on Windows the file opened for its
// attributes alone). `regular` is false for a folder, FIFO, device or socket.
Result<FileInfo> PathInfo(const std::string& path);

// True when the C library's descriptor `fd` is open (fcntl F_GETFD; on Windows, when the C
// run-time has a handle for it, so there `fd` must be one of the standard three): a process may
// be started with its standard error closed.
bool DescriptorIsOpen(int fd);

// Makes a new folder named `prefix` followed by six random letters and digits, readable only by
// the process's user, and gives its path; an existing folder is never taken (mkdtemp).
// `prefix` holds the parent folder: "/tmp/peer-" gives "/tmp/peer-a1B2c3". On Windows the folder
// gets the protected access list of the user and the system account alone, which the files and
// folders made in it inherit.
Result<std::string> MakeTempDir(const std::string& prefix);

// Renames `from` to `to` in one step, replacing a file at `to` (rename; MoveFileExW with
// MOVEFILE_REPLACE_EXISTING): a reader of `to` sees the old file or the new one, never neither.
// The file keeps its own permissions (on Windows its access list), so one made for its owner
// alone stays so at `to`.
Error ReplaceFile(const std::string& from, const std::string& to);

}  // namespace base::os
