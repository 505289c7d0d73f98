// The reads of a child's output over a message-type pipe, where a zero-length message is a read
// of 0 bytes that leaves the pipe open, as an empty write to a child's pipe is on Windows (wine
// drops empty writes to byte-type pipes, so a child cannot show it there).
#include "base/os/internal/pipe_windows.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace base::os::internal {
namespace {

// A message-type pipe whose reading end reads one message at a time, into which each of
// `messages` has been written; its writing end is closed unless `keep_writing`.
struct MessagePipe {
  Handle reader;
  Handle writer;
};

MessagePipe PipeHolding(const std::vector<std::string_view>& messages, bool overlapped, bool keep_writing = false) {
  static std::atomic<unsigned> serial{0};
  const std::wstring name = L"\\\\.\\pipe\\halvane-pipe-test-\u00fc-" + std::to_wstring(::GetCurrentProcessId()) +
                            L"-" + std::to_wstring(serial.fetch_add(1));
  MessagePipe pipe;
  pipe.reader = Handle(::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | (overlapped ? FILE_FLAG_OVERLAPPED : 0),
                                          PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 4096, 4096, 0,
                                          nullptr));
  EXPECT_TRUE(pipe.reader) << ::GetLastError();
  pipe.writer = Handle(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  EXPECT_TRUE(pipe.writer) << ::GetLastError();
  for (std::string_view message : messages) {
    DWORD wrote = 0;
    EXPECT_TRUE(::WriteFile(pipe.writer.get(), message.data(), static_cast<DWORD>(message.size()), &wrote, nullptr));
  }
  if (!keep_writing) pipe.writer.Reset();
  return pipe;
}

const std::vector<std::string_view> kWithAnEmptyWrite = {"one\n", "", "two\n", "", "", "three\n"};
constexpr std::string_view kAllOfIt = "one\ntwo\nthree\n";

TEST(PipeWindowsTest, ASynchronousReadPassesEmptyWritesAndEndsAtThePipesEnd) {
  MessagePipe pipe = PipeHolding(kWithAnEmptyWrite, false);
  std::string seen;
  char buf[64];
  for (int reads = 0; reads < 10; ++reads) {
    const base::Result<std::size_t> n = ReadPipe(pipe.reader.get(), buf, sizeof buf);
    ASSERT_TRUE(n) << n.error().message();
    if (*n == 0) break;
    seen.append(buf, *n);
  }
  EXPECT_EQ(seen, kAllOfIt);
}

TEST(PipeWindowsTest, TheOverlappedReadsPassEmptyWritesAndEndAtThePipesEnd) {
  // Reading as RunProcess does while the child runs: a read in flight, collected when it is done.
  Transfer running(PipeHolding(kWithAnEmptyWrite, true).reader);
  Output out(1024);
  for (int reads = 0; reads < 10 && running.StartRead(); ++reads) {
    ASSERT_EQ(::WaitForSingleObject(running.event(), 10000), WAIT_OBJECT_0);
    if (!Collect(running, out)) break;
  }
  EXPECT_EQ(out.data, kAllOfIt);
  EXPECT_FALSE(running.open());

  // And as it does once the child has ended: what the pipe holds, its writer still open.
  MessagePipe held = PipeHolding(kWithAnEmptyWrite, true, /*keep_writing=*/true);
  Transfer ended(std::move(held.reader));
  out = Output(1024);
  Drain(ended, out);
  EXPECT_EQ(out.data, kAllOfIt);
  EXPECT_FALSE(ended.open());
}

}  // namespace
}  // namespace base::os::internal
