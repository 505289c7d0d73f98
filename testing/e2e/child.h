// Child processes for the end-to-end tests: a program started in a process group of its own,
// its standard input fed once and closed, its standard output and error read by a thread of
// its own (so the child never blocks on a full pipe). When the child ends, whatever else is
// left in its group (a software TPM it started) is killed; destroying a Child that still runs
// kills the whole group. A child dies with the thread that started it (a tied child), so a test
// process that is killed leaves none running.
//
// On Windows the programs are Linux ones run by wine (child_windows.cc): each is started
// through /bin/sh with its input, output and status in files, and ends with the test process.
//
// Test code; one thread drives a Child (the reader thread is internal).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace e2e {

// How a child ended and what it wrote.
struct Outcome {
  int status = -1;  // exit status; -1 when a signal ended it
  int signal = 0;   // the signal that ended it, or 0
  std::string out;
  std::string err;
};

// Where a child's standard output goes: the pipe the test reads, a full disk, or nowhere.
enum class Output { kPipe, kDevFull, kClosed };

class Child {
 public:
  // Starts the program at `argv[0]` (a path) with `argv`, writes `input` to its standard input
  // and closes it.
  static base::Result<std::unique_ptr<Child>> Start(const std::vector<std::string>& argv,
                                                    std::string_view input, Output output = Output::kPipe);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The next whole line of standard output (without its line feed). Fails when the output
  // ends first or `limit` passes, with what the child wrote so far.
  base::Result<std::string> AwaitLine(std::chrono::seconds limit);

  // The child's process id (it leads its own process group).
  pid_t pid() const { return pid_; }

  // Sends `signal` to the child while it runs.
  void Signal(int signal);

  // Waits until the child has ended and both pipes are at their end. When `limit` passes
  // first, kills the group and fails with what the child wrote.
  base::Result<Outcome> Wait(std::chrono::seconds limit);

 private:
  Child() = default;
  void Read();
  // What the child wrote so far, for error messages. REQUIRES: mu_ held.
  std::string Written() const;
  void KillGroupAndReap();
  // Once the reader has ended: reaps the child and gives its exit status and signal.
  void ReapEnded(Outcome& outcome);

  std::string program_;
  pid_t pid_ = -1;
  int pidfd_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string files_;  // Windows: the folder of the child's input, output, status and script
  bool reaped_ = false;
  std::thread reader_;

  std::mutex mu_;
  std::condition_variable changed_;
  std::string out_;          // guarded by mu_
  std::string err_;          // guarded by mu_
  std::size_t consumed_ = 0;  // bytes of out_ that AwaitLine returned; guarded by mu_
  bool exited_ = false;       // guarded by mu_
  bool drained_ = false;      // both pipes at their end; guarded by mu_
};

}  // namespace e2e
