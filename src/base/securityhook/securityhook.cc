/*
 * Keeps two process-wide hooks in atomic shared pointers and puts each check to the one present at
 * that moment. Init touches neither hook; it only enforces that it runs once.
 */
#include "base/securityhook/securityhook.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>

namespace base::securityhook {
namespace {

std::atomic<std::shared_ptr<const FileCheckHook>> file_hook;
std::atomic<std::shared_ptr<const DialHook>> dial_hook;
std::atomic<bool> installed{false};

}  // namespace

void SetFileCheckHook(FileCheckHook hook) {
  // An empty function becomes null, since calling it would throw std::bad_function_call.
  file_hook.store(hook ? std::make_shared<const FileCheckHook>(std::move(hook)) : nullptr);
}

void SetDialHook(DialHook hook) {
  dial_hook.store(hook ? std::make_shared<const DialHook>(std::move(hook)) : nullptr);
}

Error CheckFileOperation(int operation, std::string_view name, std::int64_t flags,
                         const std::vector<std::string>& args) {
  // This copy keeps the hook alive through the call even if another thread replaces it.
  auto hook = file_hook.load();
  return hook ? (*hook)(operation, name, flags, args) : Error();
}

Error CheckNetConnection(std::string_view network, std::string_view address) {
  auto hook = dial_hook.load();
  return hook ? (*hook)(network, address) : Error();
}

void Init() {
  if (installed.exchange(true)) {
    static constexpr char kText[] = "SetDialHook called more than once\n";
    (void)::write(2, kText, sizeof kText - 1);
    std::abort();
  }
}

}  // namespace base::securityhook
