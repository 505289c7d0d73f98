#include "base/testutil/file_size_limit.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace base::testutil {

FileSizeLimit::FileSizeLimit(std::uint64_t bytes) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  if (::getrlimit(RLIMIT_FSIZE, &saved_) != 0 || ::sigaction(SIGXFSZ, &ignore, &saved_action_) != 0) {
    ADD_FAILURE() << "cannot read the file size limit: " << std::strerror(errno);
    return;
  }
  rlimit limit = saved_;
  limit.rlim_cur = static_cast<rlim_t>(bytes);
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
    ADD_FAILURE() << "cannot limit the file size to " << bytes << " bytes: " << std::strerror(errno);
    ::sigaction(SIGXFSZ, &saved_action_, nullptr);
    return;
  }
  in_force_ = true;
}

FileSizeLimit::~FileSizeLimit() { Lift(); }

void FileSizeLimit::Lift() {
  if (!in_force_) return;
  in_force_ = false;
  if (::setrlimit(RLIMIT_FSIZE, &saved_) != 0) ADD_FAILURE() << "cannot lift the file size limit: " << std::strerror(errno);
  ::sigaction(SIGXFSZ, &saved_action_, nullptr);
}

}  // namespace base::testutil
