// The raw stamps as CMake writes them (compile definitions of this file only).
#include "base/build/build.h"

#ifndef HALVANE_STAMP_TIMESTAMP
// A stamp the build does not define is empty here, and Settle then puts in its default.
#define HALVANE_STAMP_TIMESTAMP ""
#endif
#ifndef HALVANE_STAMP_BUILD_ID
#define HALVANE_STAMP_BUILD_ID ""
#endif
#ifndef HALVANE_STAMP_BUILD_TARGET
#define HALVANE_STAMP_BUILD_TARGET ""
#endif
#ifndef HALVANE_STAMP_BUILD_TOOL
#define HALVANE_STAMP_BUILD_TOOL ""
#endif
#ifndef HALVANE_STAMP_BUILD_LABEL
#define HALVANE_STAMP_BUILD_LABEL ""
#endif

namespace base::build {

const Stamps& Settled() {
  // The first call runs the lambda, once even with several threads. The object is never deleted,
  // so the reference stays valid during program exit.
  static const Stamps* settled = [] {
    // Fields not assigned below stay empty and get their defaults as well.
    Stamps raw;
    raw.timestamp = HALVANE_STAMP_TIMESTAMP;
    raw.build_id = HALVANE_STAMP_BUILD_ID;
    raw.build_target = HALVANE_STAMP_BUILD_TARGET;
    raw.build_tool = HALVANE_STAMP_BUILD_TOOL;
    raw.build_label = HALVANE_STAMP_BUILD_LABEL;
    return new Stamps(Settle(std::move(raw)));
  }();
  return *settled;
}

}  // namespace base::build
