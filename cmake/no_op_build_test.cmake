# A build with nothing changed does no work: scripts/build run twice on a small project that
# stamps the build time (cmake/build_time.cmake) into an output, as src/base/build does into the
# binaries, configures once and leaves the output alone the second time; so does a configure of
# its own with nothing changed (the build's own re-run of CMake, or a user's).
#   cmake -DSOURCE_DIR=<source tree> -DWORK=<scratch folder> -P no_op_build_test.cmake
cmake_minimum_required(VERSION 3.25)

set(tree ${WORK}/tree)
set(build ${tree}/build)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${tree}/scripts)
file(COPY ${SOURCE_DIR}/scripts/build DESTINATION ${tree}/scripts)
file(WRITE ${tree}/CMakeLists.txt "cmake_minimum_required(VERSION 3.25)
project(no_op_build NONE)
include([==[${SOURCE_DIR}/cmake/build_time.cmake]==])
halvane_build_time(stamp)
file(APPEND \${PROJECT_BINARY_DIR}/configures \"configured\\n\")
add_custom_command(OUTPUT stamp.txt COMMAND sh -c \"echo \${stamp} > stamp.txt\" VERBATIM)
add_custom_target(stamp ALL DEPENDS stamp.txt)
")

# Runs the command that follows in ${tree}, failing the test when it fails; sets `out` to what it
# printed.
function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${tree} RESULT_VARIABLE status OUTPUT_VARIABLE printed
                  ERROR_VARIABLE printed)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${status}):\n${printed}")
  endif()
  set(out "${printed}" PARENT_SCOPE)
endfunction()
function(expect what pattern text)
  if(NOT text MATCHES "${pattern}")
    message(FATAL_ERROR "${what}: expected a match of \"${pattern}\" in:\n${text}")
  endif()
endfunction()
function(expect_no_work what)
  file(STRINGS ${build}/configures configures)
  list(LENGTH configures count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "${what}: CMake configured the folder ${count} times, not once")
  endif()
  expect("${what}" "ninja: no work to do" "${out}")
endfunction()

run(scripts/build build)
file(READ ${build}/stamp.txt first)
expect("the first build" "^[0-9]+\n$" "${first}")
# The stamp has whole seconds: a second later a new time would show.
execute_process(COMMAND sleep 1.2)
run(scripts/build build)
expect_no_work("scripts/build run again")
run(${CMAKE_COMMAND} -S ${tree} -B ${build})
file(WRITE ${build}/configures "configured\n")  # counts the build's own configures from here
run(${CMAKE_COMMAND} --build ${build})
expect_no_work("a build after configuring again")
file(READ ${build}/stamp.txt kept)
if(NOT kept STREQUAL first)
  message(FATAL_ERROR "configuring again changed the build time from ${first} to ${kept}")
endif()
# Other arguments configure the folder again; a given build time is stamped.
run(scripts/build build -DHALVANE_BUILD_TIMESTAMP=1234567890)
file(READ ${build}/stamp.txt given)
expect("-DHALVANE_BUILD_TIMESTAMP" "^1234567890\n$" "${given}")
file(REMOVE_RECURSE ${WORK})
