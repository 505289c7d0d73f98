// securityhook: the checks that process starts and network dials consult. Each check holds an
// optional inner hook, replaced atomically; without one every operation is allowed. Nothing in
// this program installs an inner hook. Safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace base::securityhook {

using FileCheckHook = std::function<Error(int operation, std::string_view name, std::int64_t flags,
                                          const std::vector<std::string>& args)>;
using DialHook = std::function<Error(std::string_view network, std::string_view address)>;

// Replaces the inner hooks (an empty function removes one).
void SetFileCheckHook(FileCheckHook hook);
void SetDialHook(DialHook hook);

// The inner hook's answer, or no error when there is none.
Error CheckFileOperation(int operation, std::string_view name, std::int64_t flags,
                         const std::vector<std::string>& args);
Error CheckNetConnection(std::string_view network, std::string_view address);

// Installs the checks once; a second call aborts with "SetDialHook called more than once".
void Init();

}  // namespace base::securityhook
