# The tests' temporary folder: each ctest run has its own, ROOT/run-<ctest's process id>, so that
# two runs on one build never empty or check each other's.
#   STEP=choose      included by ctest when it reads its test files (see halvane_finish_tests):
#                    sets TMPDIR in ctest's own environment, which every test inherits
#   cmake -DSTEP=prepare -DROOT=<root> -P test_tmp.cmake      empties and makes the run's folder,
#                    and removes the folders of runs whose ctest has ended
#   cmake -DSTEP=left_empty -DROOT=<root> -P test_tmp.cmake   fails when the run's folder is gone
#                    or holds anything (naming what), then removes it
# The two commands act on TMPDIR only when it is a run folder below ROOT, so a command started
# outside ctest never empties another temporary folder.
if(STEP STREQUAL "choose")
  file(READ /proc/self/stat stat)
  string(REGEX MATCH "^[0-9]+" pid "${stat}")
  set(ENV{TMPDIR} "${ROOT}/run-${pid}")
  return()
endif()

set(dir "$ENV{TMPDIR}")
get_filename_component(parent "${dir}" DIRECTORY)
get_filename_component(name "${dir}" NAME)
if(NOT parent STREQUAL ROOT OR NOT name MATCHES "^run-[0-9]+$")
  message(FATAL_ERROR "test_tmp.cmake: TMPDIR (${dir}) is not a test run's folder below ${ROOT}: run it through ctest")
endif()

if(STEP STREQUAL "prepare")
  file(REMOVE_RECURSE "${dir}")
  file(MAKE_DIRECTORY "${dir}")
  file(GLOB runs LIST_DIRECTORIES true "${ROOT}/run-*")
  foreach(run IN LISTS runs)
    string(REGEX MATCH "[0-9]+$" pid "${run}")
    if(NOT EXISTS "/proc/${pid}")
      file(REMOVE_RECURSE "${run}")
    endif()
  endforeach()
elseif(STEP STREQUAL "left_empty")
  if(NOT IS_DIRECTORY "${dir}")
    message(FATAL_ERROR "the tests' temporary folder ${dir} is gone: something removed it while they ran")
  endif()
  file(GLOB left LIST_DIRECTORIES true RELATIVE "${dir}" "${dir}/*")
  file(REMOVE_RECURSE "${dir}")
  if(left)
    list(JOIN left "\n  " listing)
    message(FATAL_ERROR "the tests left these in their temporary folder ${dir}:\n  ${listing}")
  endif()
else()
  message(FATAL_ERROR "test_tmp.cmake: STEP must be choose, prepare or left_empty")
endif()
