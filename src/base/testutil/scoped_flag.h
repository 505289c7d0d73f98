// For tests: sets an option of the process-wide registry for the life of an instance and puts
// back the value it had before. The option must be declared; a refused value fails the test.
// One test thread.
#pragma once

#include <string>
#include <string_view>

namespace base::testutil {

class ScopedFlag {
 public:
  ScopedFlag(std::string_view name, std::string_view text);
  ~ScopedFlag();
  ScopedFlag(const ScopedFlag&) = delete;
  ScopedFlag& operator=(const ScopedFlag&) = delete;

 private:
  std::string name_;
  std::string old_text_;
};

}  // namespace base::testutil
