/*
 * Declares two retired options, gives one of them a text that is no boolean, and checks through a
 * capturing sink that a warning comes out for that one alone.
 */
#include "base/retiredflag/retiredflag.h"

#include <gtest/gtest.h>

#include <mutex>

#include "base/flag/flag.h"
#include "base/log/sink.h"

namespace base::retiredflag {
namespace {

// Keeps the severity letter and the message part of each line.
class Lines final : public log::TextSink {
 public:
  bool Enabled(const log::Meta&) override { return true; }
  log::Written Emit(const log::Meta&, std::string_view line) override {
    std::lock_guard l(mu);
    // Drops what lies between the severity letter and the end of the first "] ", so the comparison
    // does not depend on it.
    messages.push_back(std::string(line.substr(0, 1)) + " " + std::string(line.substr(line.find("] ") + 2)));
    return {.bytes = line.size(), .err = {}};
  }
  std::mutex mu;
  std::vector<std::string> messages;
};

TEST(RetiredFlagTest, WarnsOnlyAboutTheRetiredOptionsThatWereSet) {
  NewBool("halvane3/base/retiredtest.init", "old_given");
  NewBool("halvane3/base/retiredtest.init", "old_absent");
  ASSERT_FALSE(flag::Set("old_given", "whatever"));
  auto lines = std::make_shared<Lines>();
  auto old = log::ReplaceSinksForTest({lines}, {});
  WarnSetRetired();
  // Puts the earlier sinks back, since later tests in the process share them.
  log::ReplaceSinksForTest(old.first, old.second);
  EXPECT_EQ(lines->messages, std::vector<std::string>{"W WARNING: setting retired flag --old_given\n"});
}

}  // namespace
}  // namespace base::retiredflag
