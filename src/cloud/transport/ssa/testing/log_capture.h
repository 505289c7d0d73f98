// Test support: collects the entries the leveled logger writes while an instance lives, in place
// of the registered sinks, with the process-wide verbosity set for that time. One test thread.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/log/sink.h"
#include "base/log/verbosity.h"

namespace cloud::transport::ssa::testing {

class LogCapture {
 public:
  struct Entry {
    bool verbose = false;  // made by a V(level) form
    std::string line;      // the whole line, prefix and message
  };

  explicit LogCapture(base::log::Level verbosity)
      : old_verbosity_(base::log::GlobalVerbosity()), old_(base::log::ReplaceSinksForTest({sink_}, {})) {
    base::log::SetGlobalVerbosity(verbosity);
  }
  ~LogCapture() {
    base::log::ReplaceSinksForTest(old_.first, old_.second);
    base::log::SetGlobalVerbosity(old_verbosity_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Entry> entries() const { return sink_->entries(); }
  // Whether some entry's line ends with `message` (and its line break); `verbose` as given.
  bool Has(const std::string& message, bool verbose) const {
    for (const Entry& e : entries()) {
      if (e.verbose == verbose && e.line.size() > message.size() &&
          e.line.compare(e.line.size() - message.size() - 1, message.size(), message) == 0) {
        return true;
      }
    }
    return false;
  }

 private:
  class Sink final : public base::log::TextSink {
   public:
    bool Enabled(const base::log::Meta&) override { return true; }
    base::log::Written Emit(const base::log::Meta& meta, std::string_view line) override {
      std::lock_guard lock(mu_);
      entries_.push_back({meta.verbose, std::string(line)});
      return {line.size(), {}};
    }
    std::vector<Entry> entries() {
      std::lock_guard lock(mu_);
      return entries_;
    }

   private:
    std::mutex mu_;
    std::vector<Entry> entries_;
  };

  std::shared_ptr<Sink> sink_ = std::make_shared<Sink>();
  base::log::Level old_verbosity_;
  std::pair<base::log::TextSinks, base::log::StructuredSinks> old_;
};

}  // namespace cloud::transport::ssa::testing
