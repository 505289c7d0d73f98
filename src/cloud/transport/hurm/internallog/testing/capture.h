// CapturedLog: a logger whose JSON lines stay in memory for the test to read back.
//
//   internallog::testing::CapturedLog log;
//   ... options.Logger = log.logger ...
//   log.Lines()[0] has "\"severity\":\"DEBUG\""
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "cloud/transport/hurm/internallog/internallog.h"

namespace cloud::transport::hurm::internallog::testing {

class CapturedLog {
 public:
  // Keeps the records of `level` and above.
  explicit CapturedLog(Level level = Level::kDebug);
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  // The lines written so far, in order.
  std::vector<std::string> Lines() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;

 public:
  // Writes into this object: it must not outlive it.
  const std::shared_ptr<const Logger> logger;
};

}  // namespace cloud::transport::hurm::internallog::testing
