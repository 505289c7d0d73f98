// The fixed layout of one log line: "[IWEF]mmdd hh:mm:ss.uuuuuu threadid file:line] msg".
// Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/log/meta.h"

namespace base::log {

// The longest line before its final line break.
inline constexpr std::size_t kMaxLineBytes = 14999;

// Appends the header of `meta`'s line to `out`: letter, date, time with microseconds (in the
// entry's own zone), the thread id right-aligned in 7 columns, the file's last element, the line.
void AppendHeader(const Meta& meta, std::string& out);

// Cuts `line` to kMaxLineBytes (backing up to the start of a split UTF-8 sequence, at most
// 3 bytes) and makes it end in the line break it has or one added; true when one was added.
bool FinishLine(std::string& line);

}  // namespace base::log
