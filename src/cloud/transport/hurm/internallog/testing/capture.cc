#include "cloud/transport/hurm/internallog/testing/capture.h"

namespace cloud::transport::hurm::internallog::testing {

CapturedLog::CapturedLog(Level level)
    : logger(std::make_shared<const Logger>(NewJSONHandler(
          [this](std::string_view line) {
            std::lock_guard lock(mu_);
            lines_.emplace_back(line);
          },
          level))) {}

std::vector<std::string> CapturedLog::Lines() const {
  std::lock_guard lock(mu_);
  return lines_;
}

}  // namespace cloud::transport::hurm::internallog::testing
