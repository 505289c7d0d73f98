#include "base/log/init.h"

#include <fcntl.h>

#include <memory>
#include <mutex>

#include "base/log/sink.h"
#include "base/log/stderr_sink.h"

namespace base::log {

void Init() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (::fcntl(2, F_GETFD) != -1) RegisterTextSink(std::make_shared<StderrSink>());
  });
}

}  // namespace base::log
