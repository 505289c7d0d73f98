# Test sanitizer.ubsan_fatal: runs PROBE (cmake/ubsan_probe.cc, built with the build's sanitizer
# flags) and fails unless UndefinedBehaviorSanitizer reported the probe's overflow and ended it
# there, as every report must in a sanitizer or fuzz build.
#   cmake -DPROBE=<path> -P ubsan_fatal_check.cmake
execute_process(COMMAND ${PROBE} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT err MATCHES "runtime error: signed integer overflow")
  message(FATAL_ERROR "the probe's overflow went unreported (status ${status}):\n${out}${err}")
endif()
if(status EQUAL 0 OR out MATCHES "went on after the overflow")
  message(FATAL_ERROR "UndefinedBehaviorSanitizer reported the overflow but let the probe go on (status ${status}):\n${out}${err}")
endif()
