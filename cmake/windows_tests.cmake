# The tests of the Windows build: what it compiles and runs under wine, and what it leaves to the
# Linux build, with the reason. Everything else of the Windows build follows from this list: a
# package folder listed here gets its halvane_test sources, test programs and test executables
# built; the libraries are built only where a built executable links them.
#
# wine runs the Windows programs at nearly native speed for computation, but costs about 3.5x for
# thread hand-offs, 18x for a loopback TCP connect and 120x for a file created and removed. So the
# Windows build runs the tests that show a Windows difference: the platform seams and the code on
# them (files, folders, environment, time, processes, sockets, the console), the in-house RPC's
# core and connections, the bindings to Windows' libraries, the credentials' files and their
# detection, host names and addresses, the readers of the host's fixed places (none on Windows),
# and the tool's flows in-process; end to end, the tool against the test appliance of the Linux
# build. Logic that is the same on every platform is tested once, on Linux.

# Package folders (those whose CMakeLists.txt adds the tests) whose tests run under wine.
set(HALVANE_WINDOWS_TEST_FOLDERS
    src/attestation
    src/base
    src/base/build
    src/base/crc32c
    src/base/log
    src/base/os
    src/base/rand
    src/base/stackdump
    src/base/testutil
    src/cloud/auth/certsigner/util
    src/cloud/auth/internal/compute
    src/cloud/auth/internal/credsfile
    src/cloud/auth/internal/regionalaccessboundary
    src/cloud/auth/internal/retry
    src/cloud/auth/metadata
    src/cloud/platform/http
    src/cloud/platform/roots
    src/host/fswatch
    src/host/hostname
    src/host/hostnameinit
    src/host/localip
    src/host/locality/halvaneip
    src/host/machinelocality
    src/host/netutil/halvaneip
    src/offline/external/attest/client
    src/rpc/conn
    src/rpc/core
    src/rpc/observability/invoker/invokerinfo
    src/security/hvkt
    src/tpm/tpmutil/tbs
)

# Test cases of those folders left to Linux, and why (GoogleTest names or patterns).
set(HALVANE_WINDOWS_LINUX_TEST_CASES
    # reads the threads' names from /proc/self/task
    PeriodicThreadTest.NamedThreadThatANonPositivePeriodKeepsIdle
    # decode with the build host's protoc, a Linux program
    ControlHeadersTest.ProtocReadsEveryRequestAndResponseHeader
    ConnOptionsTest.ClientOptionsFrameAndItsProtection
    # compress and decompress with the host's zstd, gzip and snappy programs
    PayloadCodecs.*
    # the reader of the kernel's TCP counter files, which the Windows build does not read
    ReadCountersTest.*
    # Windows' environment names ignore case: HTTPS_PROXY and https_proxy are one variable
    ProxyConfigFromEnvironment.UpperCaseNamesWin
)

# Test sources of those folders left to Linux, and why.
set(HALVANE_WINDOWS_TESTS_LEFT_OUT
    # the KMS stand-in makes its keys with the openssl tool, run by name through the tests' child
    # processes, which under wine find no Windows program of that name
    src/offline/external/attest/client/cloud_kms_test.cc
    # the attestation library's logic over the TPM test kit, which is Linux's (its binding to the
    # Windows libraries, platform_windows_test.cc, runs)
    src/attestation/activation_test.cc
    src/attestation/event_log_test.cc
    src/attestation/platform_test.cc
    src/attestation/quote_test.cc
    src/attestation/replay_test.cc
    src/attestation/real_logs_test.cc
    src/attestation/secureboot_test.cc
    # the readers of the host's fixed places, whose logic is the same on every platform but for
    # those places (their Windows files, <name>_windows_test.cc, run): the machine identity, the
    # IP ranges, the locality data, the outpost marker and the invoker metadata
    src/host/hostnameinit/hostnameinit_test.cc
    src/host/locality/halvaneip/halvaneip_test.cc
    src/host/locality/halvaneip/index_test.cc
    src/host/machinelocality/client_test.cc
    src/host/machinelocality/kinds_test.cc
    src/host/netutil/halvaneip/halvaneip_test.cc
    src/rpc/observability/invoker/invokerinfo/invokerinfo_test.cc
    src/security/hvkt/hvkt_test.cc
    # the logger's tests expect the Linux forms of log files' names, stacks in log lines and
    # GoogleTest's death tests; they fail under wine and are not sorted into POSIX and Windows
    # files yet (its Windows files, log_file_windows_test.cc and startup_windows_test.cc, run)
    src/base/log/exit_flush_test.cc
    src/base/log/file_sink_test.cc
    src/base/log/line_format_test.cc
    src/base/log/log_test.cc
    src/base/log/options_test.cc
    src/base/log/verbosity_test.cc
    src/base/log/testdata/vsites/client.cc
    src/base/log/testdata/vsites/network.cc
    src/base/log/testdata/vsites/serve.cc
    src/base/log/testdata/vsites/server.cc
)

# Folders whose tests are left to Linux for now, though their code has Windows files:
#   src/debug/tracesink, src/rpc/binarylog, src/rpc/observability/records/recordio
#              most of their tests decode the records they write with the build host's protoc,
#              a Linux program
#   the other src/cloud folders  the clients' logic is the same on every platform; their peers
#              (Python servers, nghttpd) run under wine too, through the tests' child processes
#              (testing/e2e/child_windows.cc), but each costs seconds there

# Test executables (halvane_test's areas) left to Linux as a whole:
#   swtpm      the software TPM (swtpm) and its TSS2 stack are Linux programs
#   appliance  the test appliance runs on a software TPM, on Linux
#   e2e        the Linux drivers of the end-to-end runs; the Windows tool's runs are below
#   slow       minutes of real time each (a long-silent appliance, a dropped link): gRPC's own
#              keepalive, the same on both platforms; and the tool on a pseudo-terminal that holds
#              its output for half a minute (a Linux terminal: the connect's window after a held
#              write runs under wine in-process, RunTest.HeldOutputLeavesTheConnectItsWholeTime)
set(HALVANE_WINDOWS_TEST_AREAS_LEFT_OUT swtpm appliance e2e slow)

# Left to Linux with no folder above: the fuzz corpora's replays (the parsers are portable code,
# and each replay would be one more statically linked program), the benchmarks (they measure the
# Linux build), and the tests of the source tree and the build scripts, which the Windows build
# would only run a second time on the same files:
set(HALVANE_WINDOWS_SOURCE_TREE_TESTS base.layers rpc.layers base_build.no_op_build BuiltInKeysConfigureTest)

# Test cases (GoogleTest names or patterns) that do not pass under wine for a reason of wine's,
# each with what wine does; only a Windows machine can show them (README.md, "The Windows
# build").
set(HALVANE_WINDOWS_TEST_CASES_LEFT_OUT
    # wine's WSAPoll does not report a peer's end (POLLHUP) while unread data is before it
    SocketTest.PollWaitsForDataAndSeesThePeersEnd
    # wine has no AF_UNIX sockets
    ConnTest.UnixSocketPathIsTheWholeAddress
    # a death test starts the test program again in a child, which under wine does not return
    ConnDeathTest.*
    # wine's C run-time keeps only two letters of the zone name in TZ ("XYZ-3" names "XY")
    LocalTimeTest.FieldsOffsetAndZoneOfTheLocalZone
    # wine keeps no protection flag on a file's access list and passes no folder's entries on:
    # it keeps a list as the Unix permission bits of the file and reads them back as one
    FileWindowsTest.OwnerOnlyAccessListsAreProtected
)

# How many shards (ctest tests, each one wine process) an executable's tests are split into, by
# executable; 1 when not named.
set(HALVANE_WINDOWS_TEST_SHARDS
)

# Whether the tests of the package folder `dir` (absolute) are built: sets `out` to ON or OFF.
function(halvane_windows_tests_built out dir)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${dir})
  if(folder IN_LIST HALVANE_WINDOWS_TEST_FOLDERS)
    set(${out} ON PARENT_SCOPE)
  else()
    set(${out} OFF PARENT_SCOPE)
  endif()
endfunction()

# Keeps of the test sources `srcs` (absolute paths) of area `area`, which the package folder being
# read adds, those built on Windows.
function(halvane_windows_test_sources out area)
  set(kept)
  if(NOT area IN_LIST HALVANE_WINDOWS_TEST_AREAS_LEFT_OUT)
    list(TRANSFORM HALVANE_WINDOWS_TESTS_LEFT_OUT PREPEND ${PROJECT_SOURCE_DIR}/ OUTPUT_VARIABLE left_out)
    halvane_windows_tests_built(built ${CMAKE_CURRENT_SOURCE_DIR})
    foreach(src IN LISTS ARGN)
      if(built AND NOT src IN_LIST left_out)
        list(APPEND kept ${src})
      endif()
    endforeach()
  endif()
  set(${out} ${kept} PARENT_SCOPE)
endfunction()

# The wine session: a prefix of the build's own, its server started once for the run and ended
# after the last test (cmake/wine_session.cmake). Every Windows program runs through the
# generated ${HALVANE_WINE_DIR}/env, which puts it in that session with ctest's temporary folder
# of the run as its TEMP.
set(HALVANE_WINE_DIR ${PROJECT_BINARY_DIR}/wine)
find_program(FERROVAULT_WINESERVER NAMES wineserver PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH
             DOC "wine's server, which the Windows tests' session keeps running")
if(NOT FERROVAULT_WINE OR NOT FERROVAULT_WINESERVER)
  message(FATAL_ERROR "The Windows build's tests run under wine, which is missing: run scripts/install-deps "
                      "(or configure with -DBUILD_TESTING=OFF)")
endif()
set(WINE_DIR ${HALVANE_WINE_DIR})
set(WINE ${FERROVAULT_WINE})
# The system libraries outside Windows' known DLLs that the programs delay-load
# (cmake/windows_system_libraries.cmake) or load by name (ncrypt.dll and crypt32.dll at the
# attestation library's start, Tbs.dll in tpm/tpmutil/tbs). wine loads its own build of most of
# them whatever file its search finds first, and takes its choice from the environment that wine
# starts with, not from a Windows parent's: for these, "native, then builtin" in every program's
# environment makes it load the file its search finds first, as Windows does, so that a file
# planted beside a program or in its working folder runs if the search reaches it.
set(HALVANE_WINDOWS_PLANTABLE_LIBRARIES ${HALVANE_DELAY_LOADED_LIBRARIES} ncrypt Tbs)
string(TOLOWER "${HALVANE_WINDOWS_PLANTABLE_LIBRARIES}" WINE_NATIVE_FIRST)
list(JOIN WINE_NATIVE_FIRST "," WINE_NATIVE_FIRST)
configure_file(${PROJECT_SOURCE_DIR}/cmake/wine_env.in ${HALVANE_WINE_DIR}/env
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE
               @ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${HALVANE_WINE_DIR}/env ${FERROVAULT_WINE})
set(HALVANE_WINE_COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR})

function(halvane_wine_session_tests)
  set(session -DWINE_DIR=${HALVANE_WINE_DIR} -DWINE=${FERROVAULT_WINE} -DWINESERVER=${FERROVAULT_WINESERVER}
              -P ${PROJECT_SOURCE_DIR}/cmake/wine_session.cmake)
  add_test(NAME wine.start COMMAND ${CMAKE_COMMAND} -DSTEP=start ${session})
  add_test(NAME wine.stop COMMAND ${CMAKE_COMMAND} -DSTEP=stop ${session})
  set_tests_properties(wine.start PROPERTIES FIXTURES_SETUP halvane_wine TIMEOUT 300)
  set_tests_properties(wine.stop PROPERTIES FIXTURES_CLEANUP halvane_wine)
endfunction()

# Registers the GoogleTest executable `target` with ctest: in its shards (above), each one
# ctest test and one wine process, rather than one per test case; --gtest_brief=1 prints the
# failures with their names and a summary. PROPERTIES are set on each shard's test.
function(halvane_windows_register target)
  cmake_parse_arguments(A "" "" "PROPERTIES" ${ARGN})
  list(FIND HALVANE_WINDOWS_TEST_SHARDS ${target} at)
  set(shards 1)
  if(at GREATER_EQUAL 0)
    math(EXPR at "${at} + 1")
    list(GET HALVANE_WINDOWS_TEST_SHARDS ${at} shards)
  endif()
  math(EXPR last "${shards} - 1")
  foreach(shard RANGE ${last})
    set(name ${target}.${shard})
    set(filter)
    set(left_out ${HALVANE_WINDOWS_LINUX_TEST_CASES} ${HALVANE_WINDOWS_TEST_CASES_LEFT_OUT})
    if(left_out)
      list(JOIN left_out : left_out)
      set(filter --gtest_filter=-${left_out})
    endif()
    add_test(NAME ${name} COMMAND ${target} --gtest_brief=1 ${filter})
    if(A_PROPERTIES)
      set_tests_properties(${name} PROPERTIES ${A_PROPERTIES})
    endif()
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT GTEST_TOTAL_SHARDS=${shards} GTEST_SHARD_INDEX=${shard})
    set_property(TEST ${name} APPEND PROPERTY FIXTURES_REQUIRED halvane_test_tmp halvane_wine)
    # A hung test ends its shard, not the run.
    set_property(TEST ${name} PROPERTY TIMEOUT 900)
  endforeach()
endfunction()

# In place of GoogleTest's discovery, which would run each test case in a wine process of its
# own: a test executable that a package makes itself is registered as the areas' are, when its
# folder is listed, and left out of the build otherwise.
function(gtest_discover_tests target)
  cmake_parse_arguments(A "" "DISCOVERY_MODE;DISCOVERY_TIMEOUT" "PROPERTIES" ${ARGN})
  get_target_property(dir ${target} SOURCE_DIR)
  halvane_windows_tests_built(built ${dir})
  if(built)
    halvane_windows_register(${target} PROPERTIES ${A_PROPERTIES})
  else()
    set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
endfunction()

# A test a package adds itself (add_test) is added when its folder is listed above and it is not
# one of the source tree's; the project's own (the temporary folder's, the wine session's, the
# areas') are added in the top folder. A test left out is remembered, so that setting its
# properties does nothing either. Each argument is handed on quoted, list values whole.
function(add_test)
  cmake_parse_arguments(A "" "NAME" "" ${ARGN})
  halvane_windows_tests_built(built ${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT CMAKE_CURRENT_SOURCE_DIR STREQUAL PROJECT_SOURCE_DIR
     AND (NOT built OR A_NAME IN_LIST HALVANE_WINDOWS_SOURCE_TREE_TESTS))
    set_property(GLOBAL APPEND PROPERTY HALVANE_WINDOWS_TESTS_DROPPED ${A_NAME})
    return()
  endif()
  set(call "_add_test(")
  math(EXPR last "${ARGC} - 1")
  foreach(i RANGE ${last})
    string(APPEND call " [==[${ARGV${i}}]==]")
  endforeach()
  cmake_language(EVAL CODE "${call})")
endfunction()

# Removes from the list variable `tests_var` the tests add_test left out.
function(halvane_windows_kept_tests tests_var)
  get_property(dropped GLOBAL PROPERTY HALVANE_WINDOWS_TESTS_DROPPED)
  set(kept ${${tests_var}})
  if(dropped)
    list(REMOVE_ITEM kept ${dropped})
  endif()
  set(${tests_var} ${kept} PARENT_SCOPE)
endfunction()

function(set_tests_properties)
  list(FIND ARGN PROPERTIES at)
  list(SUBLIST ARGN 0 ${at} tests)
  halvane_windows_kept_tests(tests)
  if(NOT tests)
    return()
  endif()
  set(call "_set_tests_properties(")
  foreach(test IN LISTS tests)
    string(APPEND call " [==[${test}]==]")
  endforeach()
  # The properties' values as given: the arguments after PROPERTIES.
  math(EXPR last "${ARGC} - 1")
  set(after OFF)
  foreach(i RANGE ${last})
    if(after)
      string(APPEND call " [==[${ARGV${i}}]==]")
    elseif(ARGV${i} STREQUAL "PROPERTIES")
      set(after ON)
      string(APPEND call " PROPERTIES")
    endif()
  endforeach()
  cmake_language(EVAL CODE "${call})")
endfunction()

# Leaves out of the build every library, and every executable of a folder whose tests are not
# built here (test programs, test executables), but the tool, its test variant and the areas'
# test executables: what the built executables link is built all the same.
function(halvane_windows_trim dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(areas GLOBAL PROPERTY HALVANE_TEST_AREAS)
  list(TRANSFORM areas APPEND _tests)
  halvane_windows_tests_built(built ${dir})
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "LIBRARY$" OR (type STREQUAL "EXECUTABLE" AND NOT built AND NOT target IN_LIST areas
                                    AND NOT target MATCHES "^ferrovault-attest(-localcloud)?$"))
      set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    halvane_windows_trim(${subdir})
  endforeach()
endfunction()

# End to end: the Linux build's end-to-end tests (bin/e2e_tests of FERROVAULT_LINUX_BUILD, which
# also holds the test appliance) with the Windows tool under wine in place of the Linux one: a
# genuine appliance to the passcode, each failing scenario (with -v, which names the cause), and
# an activation against the local cloud stand-ins. Each case is a ctest test of its own, so that
# ctest runs them side by side.
set(HALVANE_WINDOWS_E2E_CASES
    Scenarios/EndToEndTest.ToolAgainstAppliance/Genuine
    Scenarios/EndToEndTest.ToolAgainstAppliance/TamperedEventLogVerbose
    Scenarios/EndToEndTest.ToolAgainstAppliance/TruncatedEventLogVerbose
    Scenarios/EndToEndTest.ToolAgainstAppliance/StaleNonceVerbose
    Scenarios/EndToEndTest.ToolAgainstAppliance/OtherTpmVerbose
    Scenarios/EndToEndTest.ToolAgainstAppliance/TamperedArtefactVerbose
    Scenarios/EndToEndTest.ToolAgainstAppliance/ReorderedPcrsVerbose
    Scenarios/EndToEndTest.ToolAgainstAppliance/DuplicatePcr7Verbose
    Scenarios/EndToEndTest.ToolAgainstAppliance/FailingPasscodesVerbose
    ActivationTest.SucceedsWithEitherCredentialsFile
    ActivationTest.TrustsTheSystemsRootsWhenTheFileNamesNone
)
set(FERROVAULT_LINUX_BUILD "" CACHE PATH "The Linux build whose test appliance and end-to-end tests run the Windows tool")

function(halvane_windows_e2e_tests)
  if(NOT FERROVAULT_LINUX_BUILD)
    message(STATUS "No FERROVAULT_LINUX_BUILD: the Windows tool's end-to-end tests are not registered")
    return()
  endif()
  # The scripts that run each tool under wine, as the Linux tests start a program: by its path. In a
  # prefix of the caller's own (HALVANE_WINE_PREFIX, cmake/wine_env.in) the script waits for the
  # prefix's server to end after the tool, so that the caller may remove the prefix.
  foreach(tool ferrovault-attest ferrovault-attest-localcloud)
    set(run "'${HALVANE_WINE_DIR}/env' '${FERROVAULT_WINE}' '$<TARGET_FILE:${tool}>' \"$@\"")
    set(wait "'${HALVANE_WINE_DIR}/env' '${FERROVAULT_WINESERVER}' -w")
    file(GENERATE OUTPUT ${HALVANE_WINE_DIR}/${tool}
         CONTENT "#!/bin/sh\n[ -n \"\${HALVANE_WINE_PREFIX:-}\" ] || exec ${run}\n${run}\nstatus=$?\n${wait}\nexit $status\n"
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endforeach()
  foreach(case IN LISTS HALVANE_WINDOWS_E2E_CASES)
    string(REGEX REPLACE "^.*[./]" "" short ${case})
    set(name e2e_windows.${short})
    add_test(NAME ${name} COMMAND ${FERROVAULT_LINUX_BUILD}/bin/e2e_tests --gtest_filter=${case})
    set_tests_properties(${name} PROPERTIES
      ENVIRONMENT "FERROVAULT_E2E_TOOL=${HALVANE_WINE_DIR}/ferrovault-attest;FERROVAULT_E2E_LOCALCLOUD_TOOL=${HALVANE_WINE_DIR}/ferrovault-attest-localcloud"
      FIXTURES_REQUIRED "halvane_test_tmp;halvane_wine" LABELS e2e COST 30 TIMEOUT 900)
  endforeach()
  # The genuine run with the tool downloaded beside stand-ins of the system libraries it loads by
  # name or delay-loads, and run in a folder of them (testing/e2e/beside_planted_libraries.sh).
  set(planted ${HALVANE_WINE_DIR}/ferrovault-attest-beside-planted-libraries)
  list(JOIN HALVANE_WINDOWS_PLANTABLE_LIBRARIES " " names)
  file(GENERATE OUTPUT ${planted}
       CONTENT "#!/bin/sh\nexec '${PROJECT_SOURCE_DIR}/testing/e2e/beside_planted_libraries.sh' '${HALVANE_WINE_DIR}/env' '${FERROVAULT_WINE}' '$<TARGET_FILE:ferrovault-attest>' '$<TARGET_FILE:planted_library>' '${names}' \"$@\"\n"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  add_test(NAME e2e_windows.GenuineBesidePlantedLibraries
           COMMAND ${FERROVAULT_LINUX_BUILD}/bin/e2e_tests --gtest_filter=Scenarios/EndToEndTest.ToolAgainstAppliance/Genuine)
  set_tests_properties(e2e_windows.GenuineBesidePlantedLibraries PROPERTIES ENVIRONMENT "FERROVAULT_E2E_TOOL=${planted}"
    FIXTURES_REQUIRED "halvane_test_tmp;halvane_wine" LABELS e2e COST 30 TIMEOUT 900)
endfunction()
