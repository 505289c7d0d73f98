// For tests: the lines of the default plain logger while an instance lives, in place of
// standard error. Lines may come from any thread.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/platform/stdlog/stdlog.h"

namespace cloud::platform::stdlog::testing {

class CapturedLines {
 public:
  CapturedLines()
      : old_(Default().SetWriter([this](std::string_view line) {
          std::lock_guard lock(mu_);
          lines_.emplace_back(line);
        })) {}
  ~CapturedLines() { Default().SetWriter(old_); }
  CapturedLines(const CapturedLines&) = delete;
  CapturedLines& operator=(const CapturedLines&) = delete;

  // Every line so far, each with its date prefix and line break.
  std::vector<std::string> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
  Writer old_;
};

}  // namespace cloud::platform::stdlog::testing
