// What the child runners of both platforms share: the output's lines and the wait for the end.
#include "testing/e2e/child.h"

#include "base/format.h"

namespace e2e {

std::string Child::Written() const {
  return base::Sprintf("%s wrote:\n%s\nand on standard error:\n%s", program_, out_, err_);
}

// A line counts once its line feed has arrived; drained_ also ends the wait, so output that stops
// early fails at once instead of using up the limit.
base::Result<std::string> Child::AwaitLine(std::chrono::seconds limit) {
  std::unique_lock lock(mu_);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto has_line = [this] { return out_.find('\n', consumed_) != std::string::npos; };
  changed_.wait_until(lock, deadline, [&] { return has_line() || drained_; });
  if (!has_line()) {
    return base::Fail(base::Errorf("%s: no line on standard output %s; %s", program_,
                                   drained_ ? "before its end" : "in time", Written()));
  }
  const std::size_t end = out_.find('\n', consumed_);
  std::string line = out_.substr(consumed_, end - consumed_);
  // With "ready\nfirst\n" in out_, the first call finds the line feed at 5, returns bytes 0 to 4
  // and sets consumed_ to 6. out_ itself keeps everything, for Wait.
  consumed_ = end + 1;
  return line;
}

base::Result<Outcome> Child::Wait(std::chrono::seconds limit) {
  {
    std::unique_lock lock(mu_);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    if (!changed_.wait_until(lock, deadline, [this] { return exited_ && drained_; })) {
      std::string written = Written();
      // KillGroupAndReap joins the reader, which needs mu_ to finish, so holding the lock here
      // would deadlock.
      lock.unlock();
      KillGroupAndReap();
      return base::Fail(base::Errorf("%s did not end in time; %s", program_, written));
    }
  }
  // A second join of the same thread throws, so Wait is called once per Child.
  reader_.join();
  Outcome outcome;
  ReapEnded(outcome);
  std::lock_guard lock(mu_);
  outcome.out = out_;
  outcome.err = err_;
  return outcome;
}

}  // namespace e2e
