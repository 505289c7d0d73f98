// FileSizeLimit: a file system that runs out of room, for tests of writers that must not lose
// what they hold when a write fails. While it is in force no regular file of this process may
// grow past the limit: a write across it takes the bytes up to it, and the next fails with EFBIG
// ("File too large"), as a full disk refuses them. Lift() gives the room back.
//
//   base::testutil::FileSizeLimit full(4096);
//   ...  // writes past 4096 bytes of any file fail
//   full.Lift();
//
// The limit (RLIMIT_FSIZE, with SIGXFSZ ignored so that crossing it does not end the process) is
// the process's: every thread's writes to regular files obey it, and so do the children started
// meanwhile. Pipes and terminals do not. Test code; one at a time, from the test's thread.
//
// POSIX only (file_size_limit_posix.cc): Windows limits no process's file sizes (a job object
// limits memory and time, a disk quota a user's whole volume), so the tests of full disks that
// use it are POSIX tests (<name>_posix_test.cc).
#pragma once

#include <cstdint>
#include <memory>

namespace base::testutil {

class FileSizeLimit {
 public:
  // Sets the limit to `bytes`; a limit that cannot be set fails the running test.
  explicit FileSizeLimit(std::uint64_t bytes);
  // Lifts the limit.
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  // Puts back the limit and the SIGXFSZ disposition that were in force before; later calls do
  // nothing.
  void Lift();

 private:
  struct Saved;  // the limit and the SIGXFSZ disposition to put back
  std::unique_ptr<Saved> saved_;
  bool in_force_ = false;
};

}  // namespace base::testutil
