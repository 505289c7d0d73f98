// Windows' handles: never inherited by the programs the process starts.
#define WIN32_LEAN_AND_MEAN 1
#define NOMINMAX 1
#include <windows.h>

#include <gtest/gtest.h>
#include <io.h>

#include <string>

#include "base/os/file.h"
#include "base/os/win32.h"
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

}  // namespace
}  // namespace base::os
