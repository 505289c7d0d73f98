// WriterlessFifo: a named pipe that nobody writes to, for tests of readers that must not wait
// for a writer. Opening such a FIFO for reading in the ordinary way waits until a writer comes,
// so a reader that gets this wrong would hang its test; Guarded and the destructor turn that
// hang into a failure.
//
//   base::testutil::WriterlessFifo fifo(dir.Path("data.pb"));
//   auto got = fifo.Guarded([&] { return ReadTheDataFile(fifo.path()); });
//
// Test code of the POSIX build alone (Windows has no FIFOs); the methods may be called from any
// thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <type_traits>

namespace base::testutil {

class WriterlessFifo {
 public:
  // Makes the FIFO at `path`, which must not exist; one that cannot be made fails the running
  // test.
  explicit WriterlessFifo(std::string path);
  // Releases a reader still waiting on the FIFO (ReleaseReaders) and removes it.
  ~WriterlessFifo();
  WriterlessFifo(const WriterlessFifo&) = delete;
  WriterlessFifo& operator=(const WriterlessFifo&) = delete;

  const std::string& path() const { return path_; }

  // Opens the FIFO for writing without waiting and closes it again: a reader waiting to open it
  // or reading it goes on, at the end of the file. Does nothing while the FIFO has no reader.
  void ReleaseReaders() const;

  // Runs `f` on a thread of its own and gives what it returns. When `f` has not returned after
  // a generous time (a guard against a hang, not a measurement), fails the running test and
  // releases the FIFO's readers until `f` returns.
  template <class F>
  std::invoke_result_t<F&> Guarded(F f) const {
    auto running = std::async(std::launch::async, std::move(f));
    if (running.wait_for(kGuard) != std::future_status::ready) {
      ADD_FAILURE() << "still waiting on the FIFO " << path_ << " after " << kGuard.count() << " s";
      for (int i = 0; i < kReleaseAttempts && running.wait_for(kReleasePause) != std::future_status::ready; ++i) {
        ReleaseReaders();
      }
    }
    return running.get();
  }

 private:
  static constexpr std::chrono::seconds kGuard{30};
  static constexpr std::chrono::milliseconds kReleasePause{10};
  static constexpr int kReleaseAttempts = 3000;

  std::string path_;
};

}  // namespace base::testutil
