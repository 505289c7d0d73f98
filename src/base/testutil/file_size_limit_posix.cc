/*
 * Lowers the process's file size limit and ignores SIGXFSZ, saving both old settings for Lift.
 * in_force_ turns true only once both changes hold, so Lift, which the destructor also calls, has
 * nothing to undo after a failed construction.
 */
#include "base/testutil/file_size_limit.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace base::testutil {

struct FileSizeLimit::Saved {
  rlimit limit{};
  struct sigaction action {};
};

FileSizeLimit::FileSizeLimit(std::uint64_t bytes) : saved_(std::make_unique<Saved>()) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  if (::getrlimit(RLIMIT_FSIZE, &saved_->limit) != 0 || ::sigaction(SIGXFSZ, &ignore, &saved_->action) != 0) {
    ADD_FAILURE() << "cannot read the file size limit: " << std::strerror(errno);
    return;
  }
  rlimit limit = saved_->limit;
  // Only the soft limit moves: an unprivileged process could not raise a lowered hard limit again.
  limit.rlim_cur = static_cast<rlim_t>(bytes);
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
    ADD_FAILURE() << "cannot limit the file size to " << bytes << " bytes: " << std::strerror(errno);
    ::sigaction(SIGXFSZ, &saved_->action, nullptr);
    return;
  }
  in_force_ = true;
}

FileSizeLimit::~FileSizeLimit() { Lift(); }

void FileSizeLimit::Lift() {
  if (!in_force_) return;
  in_force_ = false;
  // The limit goes back while SIGXFSZ is still ignored, so another thread's oversized write cannot
  // end the process in between.
  if (::setrlimit(RLIMIT_FSIZE, &saved_->limit) != 0) {
    ADD_FAILURE() << "cannot lift the file size limit: " << std::strerror(errno);
  }
  ::sigaction(SIGXFSZ, &saved_->action, nullptr);
}

}  // namespace base::testutil
