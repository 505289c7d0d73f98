# The build time stamped into the binaries (src/base/build).
#
#   halvane_build_time(<out var>)
#     Sets <out var> to the build time, seconds since 1970 (UTC): the cache value
#     HALVANE_BUILD_TIMESTAMP, which the first configure of a build folder sets to its own time
#     (SOURCE_DATE_EPOCH's where that is set, as CMake's TIMESTAMP reads it). Later configures keep
#     it, so that configuring a folder again changes no compile flag and leaves the build up to
#     date; -DHALVANE_BUILD_TIMESTAMP=<seconds> sets another.
function(halvane_build_time out)
  if(NOT HALVANE_BUILD_TIMESTAMP)
    string(TIMESTAMP first_configure "%s" UTC)
    set(HALVANE_BUILD_TIMESTAMP ${first_configure} CACHE STRING
        "Build time stamped into the binaries, seconds since 1970 (UTC); set at the first configure")
  endif()
  set(${out} ${HALVANE_BUILD_TIMESTAMP} PARENT_SCOPE)
endfunction()
