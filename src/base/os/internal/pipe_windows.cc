/*
 * Makes one-way pipes to a child process and moves bytes through the parent's end with overlapped
 * I/O. A Transfer has at most one operation in flight: StartRead or StartWrite begins it, Finish
 * collects its byte count, and a failure closes the pipe. Collect and Drain pass what was read to
 * an Output, which keeps bytes only up to its cap.
 */
#include "base/os/internal/pipe_windows.h"

#include <algorithm>
#include <atomic>

#include "base/format.h"
#include "base/os/win32.h"

namespace base::os::internal {

using win32::LastWin32Error;

base::Result<PipePair> OverlappedPipe(bool child_reads) {
  static std::atomic<unsigned> serial{0};
  const std::wstring name = L"\\\\.\\pipe\\halvane-process-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                            std::to_wstring(serial.fetch_add(1));
  PipePair pair;
  pair.ours = Handle(::CreateNamedPipeW(
      name.c_str(), (child_reads ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND) | FILE_FLAG_OVERLAPPED |
                        FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 65536, 65536, 0, nullptr));
  if (!pair.ours) return base::Fail(base::Errorf("process: pipe: %v", LastWin32Error()));
  // Only the child's end is inheritable; ours, made without attributes, stays out of child
  // processes.
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  pair.theirs = Handle(::CreateFileW(name.c_str(), child_reads ? GENERIC_READ : GENERIC_WRITE, 0, &inheritable,
                                     OPEN_EXISTING, 0, nullptr));
  if (!pair.theirs) return base::Fail(base::Errorf("process: pipe: %v", LastWin32Error()));
  return pair;
}

base::Result<std::size_t> ReadPipe(HANDLE pipe, char* buf, std::size_t size) {
  if (size == 0) return 0;
  const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, MAXDWORD));
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(pipe, buf, chunk, &n, nullptr)) {
      if (::GetLastError() == ERROR_BROKEN_PIPE) return 0;
      return base::Fail(base::Errorf("read |0: %v", LastWin32Error()));
    }
    // A zero-length write completes a read with 0 bytes, so the loop reads again: a returned 0
    // means the end.
    if (n > 0) return static_cast<std::size_t>(n);
  }
}

Transfer::Transfer(Handle pipe)
    : pipe_(std::move(pipe)), event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)), buf_(kBufferSize) {}

bool Transfer::StartRead(std::size_t size) {
  if (pending_) return true;
  Arm();
  // A read that completes at once is also marked pending, so Finish collects both kinds alike.
  if (!::ReadFile(pipe_.get(), buf_.data(), static_cast<DWORD>(std::min(size, kBufferSize)), nullptr, &ov_) &&
      ::GetLastError() != ERROR_IO_PENDING) {
    Close();
    return false;
  }
  pending_ = true;
  return true;
}

bool Transfer::StartWrite(std::string_view data) {
  // True here does not mean that `data` was taken: the earlier write still uses the buffer.
  if (pending_) return true;
  Arm();
  const std::size_t n = std::min(data.size(), kBufferSize);
  std::copy_n(data.data(), n, buf_.data());
  if (!::WriteFile(pipe_.get(), buf_.data(), static_cast<DWORD>(n), nullptr, &ov_) &&
      ::GetLastError() != ERROR_IO_PENDING) {
    Close();
    return false;
  }
  pending_ = true;
  return true;
}

// Gives nullopt only while the operation runs; 0 can also mean that nothing was pending or that a
// failure closed the pipe.
std::optional<std::size_t> Transfer::Finish(bool wait) {
  if (!pending_) return 0;
  DWORD n = 0;
  if (!::GetOverlappedResult(pipe_.get(), &ov_, &n, wait)) {
    if (::GetLastError() == ERROR_IO_INCOMPLETE) return std::nullopt;
    // Cleared before Close, which would otherwise cancel and wait for an operation that has
    // already ended.
    pending_ = false;
    Close();
    return 0;
  }
  pending_ = false;
  return static_cast<std::size_t>(n);
}

std::size_t Transfer::Held() const {
  DWORD held = 0;
  if (!::PeekNamedPipe(pipe_.get(), nullptr, 0, nullptr, &held, nullptr)) return 0;
  return held;
}

void Transfer::Close() {
  if (pending_) {
    ::CancelIoEx(pipe_.get(), &ov_);
    // Cancelling only asks: the system may use ov_ and buf_ until the operation ends, so wait for
    // it.
    DWORD n = 0;
    ::GetOverlappedResult(pipe_.get(), &ov_, &n, TRUE);
    pending_ = false;
  }
  pipe_.Reset();
}

void Transfer::Arm() {
  ov_ = OVERLAPPED{};
  ov_.hEvent = event_.get();
  ::ResetEvent(event_.get());
}

void Output::Keep(std::string_view bytes) {
  // With cap 10 and 8 bytes held, room is 2: of 5 new bytes 2 are kept and truncated is set.
  const std::size_t room = data.size() < cap ? cap - data.size() : 0;
  data.append(bytes.substr(0, room));
  if (bytes.size() > room) truncated = true;
}

bool Collect(Transfer& t, Output& into) {
  const std::optional<std::size_t> n = t.Finish(false);
  if (!n) return true;
  into.Keep(t.data(*n));
  return t.open();
}

void Drain(Transfer& t, Output& into) {
  if (!t.open()) return;
  if (std::optional<std::size_t> n = t.Finish(false)) into.Keep(t.data(*n));
  // Reads only while bytes already wait in the pipe, so a process that still holds the write end
  // open does not stall the drain.
  for (std::size_t held = t.Held(); held > 0 && t.open(); held = t.Held()) {
    if (!t.StartRead(held)) break;
    const std::optional<std::size_t> n = t.Finish(true);
    if (!n) break;
    into.Keep(t.data(*n));
  }
  t.Close();
}

}  // namespace base::os::internal
