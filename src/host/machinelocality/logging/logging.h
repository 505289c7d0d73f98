// logging: the locality library's log front end.
//
// Once the full server start-up routine has run (base/registry), Infof and Errorf write a
// line through the leveled logger at the caller's position. Before that they keep the line in a
// pre-start buffer, "Info I1215 02:10:00.123456 client.cc:55] msg" (the level, its letter, the
// local time, the caller's file and line, the message), which the start-up hook that Init
// registers writes out at INFO, each line behind "(pre halvane init logging) ". Debugf lines
// appear only when verbose level 2 is on for the calling file, and are never buffered.
//
// Any thread.
#pragma once

#include <memory>
#include <source_location>
#include <string>

#include "base/clock.h"
#include "base/format.h"
#include "base/log/log.h"

namespace host::machinelocality::logging {

// Registers the start-up hook that writes out and empties the pre-start buffer. Once only.
void Init();

// The clock of the buffered lines' times (the real clock unless a test sets another).
void SetClockForTest(std::shared_ptr<const base::Clock> clock);

namespace internal {
enum class Level { kInfo, kError };
// Whether the start-up routine has run.
bool Started();
// Appends a pre-start line.
void Buffer(Level level, const std::source_location& where, const std::string& message);
}  // namespace internal

template <class... A>
void Infof(base::log::FormatAt format, const A&... args) {
  if (internal::Started()) {
    base::log::InfoDepthf(format.where, format.text, args...);
  } else {
    internal::Buffer(internal::Level::kInfo, format.where, base::Sprintf(format.text, args...));
  }
}

template <class... A>
void Errorf(base::log::FormatAt format, const A&... args) {
  if (internal::Started()) {
    base::log::ErrorDepthf(format.where, format.text, args...);
  } else {
    internal::Buffer(internal::Level::kError, format.where, base::Sprintf(format.text, args...));
  }
}

template <class... A>
void Debugf(base::log::FormatAt format, const A&... args) {
  if (auto v = base::log::VDepth(format.where, 2)) v.InfoDepthf(format.where, format.text, args...);
}

}  // namespace host::machinelocality::logging
