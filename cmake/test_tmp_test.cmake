# The steps of test_tmp.cmake on a scratch root below the running test's own TMPDIR.
#   cmake -P test_tmp_test.cmake
cmake_minimum_required(VERSION 3.25)
set(root "$ENV{TMPDIR}/test_tmp_test")
file(REMOVE_RECURSE "${root}")
file(MAKE_DIRECTORY "${root}/run-1/left" "${root}/run-999999999" "${root}/run-2")
file(READ /proc/self/stat stat)
string(REGEX MATCH "^[0-9]+" live "${stat}")  # this process: its folder is a live run's
file(MAKE_DIRECTORY "${root}/run-${live}")

# Each case: step | the run's folder | expected outcome (a regular expression; "ok" for success).
set(cases
    "left_empty|${root}/run-1|the tests left these in their temporary folder .*run-1: left"
    "left_empty|${root}/run-3|the tests' temporary folder .*run-3 is gone"
    "left_empty|${root}/run-2|ok"
    "prepare|$ENV{TMPDIR}|is not a test run's folder below"
    "left_empty|${root}/other|is not a test run's folder below"
    "prepare|${root}/run-4|ok")
set(failed 0)
foreach(row IN LISTS cases)
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 step)
  list(GET fields 1 run)
  list(GET fields 2 want)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env "TMPDIR=${run}"
                          ${CMAKE_COMMAND} -DSTEP=${step} -DROOT=${root} -P ${CMAKE_CURRENT_LIST_DIR}/test_tmp.cmake
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  string(REGEX REPLACE "[ \n]+" " " out "${out}")
  if(want STREQUAL "ok" AND NOT status EQUAL 0 OR NOT want STREQUAL "ok" AND (status EQUAL 0 OR NOT out MATCHES "${want}"))
    message("case ${row}: status ${status}, output: ${out}")
    set(failed 1)
  endif()
endforeach()
# A checked folder is gone, the prepared one is empty, and preparing removed the folders of
# ended runs only.
file(GLOB runs RELATIVE "${root}" "${root}/*")
set(want run-4 run-${live})
list(SORT runs)
list(SORT want)
if(NOT runs STREQUAL want)
  message("after the steps the root holds: ${runs}")
  set(failed 1)
endif()
file(REMOVE_RECURSE "${root}")
if(failed)
  message(FATAL_ERROR "some cases failed")
endif()
