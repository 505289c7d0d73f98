// unixtime: conversions between Unix time and time values of the local zone. Pure functions;
// any thread (the local zone is the one the process's TZ named when it was last read, tzset).
#pragma once

#include "cloud/platform/walltime/walltime.h"

namespace host::unixtime {

// `f` seconds since 1970 in the local zone: the whole seconds truncated toward zero, the rest as
// nanoseconds truncated toward zero (borrowing a second when negative). Past the ends of the
// 64-bit second range the seconds saturate; NaN is the epoch.
cloud::platform::walltime::Time FromFloatSeconds(double f);

// The same instant as `t`, shown in the local zone's offset at that instant.
cloud::platform::walltime::Time InLocalZone(const cloud::platform::walltime::Time& t);

}  // namespace host::unixtime
