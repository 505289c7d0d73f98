// The pipes between this process and its Windows children: handles that close themselves, the
// overlapped pipes RunProcess waits on, the reads that take a child's output in, and the kept
// output under its cap.
//
// A read that completes with 0 bytes on a pipe is a writer's empty write (WriteFile of 0 bytes;
// a zero-length message), not the end of its output: only ERROR_BROKEN_PIPE ends a pipe.
//
// Windows only: defined in the Windows build alone (pipe_windows.cc), for process_windows.cc.
// A Transfer and an Output are used by one thread at a time.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace base::os::internal {

// Owns a handle and closes it when it goes out of scope.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~Handle() { Reset(); }
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      Reset();
      h_ = std::exchange(other.h_, nullptr);
    }
    return *this;
  }
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  void Reset() {
    if (h_ != nullptr) ::CloseHandle(h_);
    h_ = nullptr;
  }
  // Gives the handle up without closing it.
  HANDLE Release() { return std::exchange(h_, nullptr); }

 private:
  HANDLE h_ = nullptr;
};

// A pipe whose end in this process does overlapped I/O and whose other end, inheritable, the
// child gets as one of its standard handles (anonymous pipes cannot be waited on).
struct PipePair {
  Handle ours;
  Handle theirs;
};
base::Result<PipePair> OverlappedPipe(bool child_reads);

// One synchronous read of at most `size` bytes from a pipe: at least one byte, or 0 once the
// writer's end is closed (or for a `size` of 0). Empty writes are read past.
base::Result<std::size_t> ReadPipe(HANDLE pipe, char* buf, std::size_t size);

// One overlapped read or write at a time on this process's end of a pipe. Its event is set when
// the operation in flight completes.
class Transfer {
 public:
  static constexpr std::size_t kBufferSize = 65536;

  explicit Transfer(Handle pipe);
  ~Transfer() { Close(); }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  bool open() const { return static_cast<bool>(pipe_); }
  HANDLE event() const { return event_.get(); }

  // Starts a read of at most `size` bytes unless one is in flight; false when the pipe is at
  // its end or broken (then it is closed).
  bool StartRead(std::size_t size = kBufferSize);
  // Starts writing `data` (at most a buffer's worth) unless a write is in flight; false when the
  // reader is gone (then it is closed).
  bool StartWrite(std::string_view data);
  // The bytes of the completed operation (waiting for it when `wait`); nullopt while it is
  // still in flight; 0 when none was in flight or it failed (the pipe's end, the reader gone:
  // then the pipe is closed). A read of 0 bytes that leaves the pipe open was an empty write.
  std::optional<std::size_t> Finish(bool wait);
  std::string_view data(std::size_t n) const { return {buf_.data(), n}; }
  // The bytes the pipe holds now, unread.
  std::size_t Held() const;
  // Ends the operation in flight (the buffer belongs to it until then) and closes the pipe.
  void Close();

 private:
  void Arm();

  Handle pipe_;
  Handle event_;
  OVERLAPPED ov_{};
  bool pending_ = false;
  std::vector<char> buf_;  // the operation's bytes, owned by it while it is in flight
};

// What a child wrote to one of its output pipes: at most `cap` bytes are kept, and `truncated`
// says that more came.
struct Output {
  explicit Output(std::size_t cap) : cap(cap) {}

  std::string data;
  bool truncated = false;
  std::size_t cap;

  void Keep(std::string_view bytes);
};

// Takes the completed read of `t` (its event set) into `into`; false once the pipe is at its end.
bool Collect(Transfer& t, Output& into);
// Takes in what the pipe holds now and closes it: a writer that goes on does not keep it open.
void Drain(Transfer& t, Output& into);

}  // namespace base::os::internal
