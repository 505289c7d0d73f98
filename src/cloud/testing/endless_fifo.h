// EndlessFifo: a named pipe whose writer never stops, for tests of readers that must not take in
// whatever a path gives them. The writer thread opens the pipe (waiting for a reader), writes
// until the reader goes away, and ends; the destructor meets the writer as a reader until it has
// ended (whether or not it had begun to wait) and joins it. POSIX only: Windows has no FIFOs.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace cloud::testing {

class EndlessFifo {
 public:
  // Makes the FIFO at `path` (which must not exist) and starts its writer.
  explicit EndlessFifo(std::string path);
  ~EndlessFifo();
  EndlessFifo(const EndlessFifo&) = delete;
  EndlessFifo& operator=(const EndlessFifo&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::atomic<bool> writer_ended_{false};
  std::thread writer_;
};

}  // namespace cloud::testing
