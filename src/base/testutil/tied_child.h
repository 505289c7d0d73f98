// Child processes for tests that cannot outlive the test: the kernel kills such a child with
// SIGKILL when the thread that started it ends, also when the whole test process is killed with
// SIGKILL (a ctest time-out, a developer's kill -9), so no software TPM, appliance or peer
// server is left running.
//
// The death signal belongs to the starting *thread*: start long-lived children from a thread
// that lives as long as they should (the test's own thread, a program's main thread), never
// from a worker of a pool.
//
// For programs that run beside the test (software TPMs, appliances, peer servers); RunChild
// (child.h) runs a program to its end.
//
// POSIX only (tied_child_posix.cc): the tie and the descriptor actions are the kernel's. A test
// that runs on Windows starts its children through base/os/process.h, whose job objects kill a
// child and what it started when their last handle closes, at the latest when the test process
// ends. The users of tied children (the software-TPM fixture, the appliance and end-to-end kits,
// the cloud kit's peer servers) are POSIX-only test kits.
//
// Test code; thread-compatible (each call is independent).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "base/result.h"

namespace base::testutil {

// What the child does with its descriptors before it runs its program, in order, as the
// posix_spawn file actions do. Descriptors that are not named keep their close-on-exec flags.
struct ChildFd {
  enum Kind { kDup, kOpen, kClose };
  Kind kind;
  int fd;            // the child's descriptor that the action sets or closes
  int source = -1;   // kDup: this process's descriptor that becomes `fd`
  std::string path;  // kOpen: the file opened as `fd`
  int flags = 0;     // kOpen: the open flags

  static ChildFd Dup(int source, int fd) { return {kDup, fd, source, {}, 0}; }
  static ChildFd Open(int fd, std::string path, int flags) { return {kOpen, fd, -1, std::move(path), flags}; }
  static ChildFd Close(int fd) { return {kClose, fd, -1, {}, 0}; }
};

struct ChildOptions {
  std::vector<ChildFd> fds = {};
  // The whole environment of the child; empty: this process's environment.
  std::vector<std::string> env = {};
  // The child leads a process group of its own.
  bool own_group = false;
};

// This process's environment with each NAME=value of `settings` in place of any NAME it has.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& settings);

// Starts `argv` (argv[0] is looked up on PATH unless it holds a slash) with every signal at its
// default and none blocked, tied to the calling thread as above. A child whose parent left
// before the tie took hold ends at once. Fails when the program cannot be started (then no
// child remains); the caller reaps the child it gets.
base::Result<pid_t> StartTiedChild(const std::vector<std::string>& argv, const ChildOptions& options = {});

}  // namespace base::testutil
