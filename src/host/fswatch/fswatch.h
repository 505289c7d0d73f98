// fswatch: the file-change watcher. A Watcher is told which files to watch (Add) and reports
// what happens to them, as Events and errors, on its Queue (queue.h), which the owner reads on
// a thread of its own.
//
// New gives the system's watcher (inotify; on Windows a poller, fswatch_windows.cc). It starts no
// thread until the first path is added; from then on one thread moves the system's notifications
// (the poller's findings) to the queue until Close.
// A watch ends by itself when its file is removed or replaced (renamed over): the Remove or
// Chmod event of that file is the last one it gives, and adding the path again watches the
// file that now has it. All methods are safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace host::fswatch {

class Queue;

// What happened to a file: one or more of these bits.
enum Op : std::uint32_t {
  kCreate = 1,
  kWrite = 2,
  kRemove = 4,
  kRename = 8,
  kChmod = 16,
};

// The names of the bits set in `op` ("CREATE", "WRITE", "REMOVE", "RENAME", "CHMOD"), joined
// by "|"; "" for none.
std::string OpString(std::uint32_t op);

struct Event {
  std::string name;  // the path as it was added
  std::uint32_t op = 0;
};

class Watcher {
 public:
  virtual ~Watcher() = default;

  // Starts watching the file at `path`; watching a path again is harmless, and re-arms a path
  // whose watch ended (the file was removed or replaced). The error names the path and the
  // system's cause.
  virtual base::Error Add(const std::string& path) = 0;
  // Stops watching `path`; an error when it is not watched.
  virtual base::Error Remove(const std::string& path) = 0;
  // Where events and errors arrive. It closes when the watcher does.
  virtual Queue& queue() = 0;
  // Stops the reader, forgets every watch and closes the queue. Further calls do nothing.
  virtual void Close() = 0;
};

// The system's watcher, or the error of creating it.
base::Result<std::unique_ptr<Watcher>> New();

}  // namespace host::fswatch
