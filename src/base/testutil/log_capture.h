// For tests: collects the lines the leveled logger writes while an instance lives, in place of
// the registered sinks. Single test thread.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/log/sink.h"

namespace base::testutil {

class LogCapture {
 public:
  LogCapture() : old_(base::log::ReplaceSinksForTest({sink_}, {})) {}
  ~LogCapture() { base::log::ReplaceSinksForTest(old_.first, old_.second); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Every line so far, each with its severity letter, file and line prefix.
  std::vector<std::string> lines() const { return sink_->lines(); }

 private:
  class Sink final : public base::log::TextSink {
   public:
    bool Enabled(const base::log::Meta&) override { return true; }
    base::log::Written Emit(const base::log::Meta&, std::string_view line) override {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
      return {line.size(), {}};
    }
    std::vector<std::string> lines() {
      std::lock_guard lock(mu_);
      return lines_;
    }

   private:
    std::mutex mu_;
    std::vector<std::string> lines_;
  };

  std::shared_ptr<Sink> sink_ = std::make_shared<Sink>();
  std::pair<base::log::TextSinks, base::log::StructuredSinks> old_;
};

}  // namespace base::testutil
