// Helpers shared by the .cc files of this package only: OpenSSL's error queue as text and the
// abort for failures that only a broken library or exhausted memory can cause.
#pragma once

#include <string>
#include <string_view>

namespace crypto::internal {

// The reasons queued by OpenSSL on this thread, joined by "; " (the queue is emptied).
// "unknown error" when the queue is empty.
std::string OpenSslErrors();

// Aborts the process with `what` and OpenSSL's queued reasons. For can't-happen failures.
[[noreturn]] void Fatal(std::string_view what);

}  // namespace crypto::internal
