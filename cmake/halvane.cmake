# Helpers that every package's CMakeLists.txt uses.
#
#   halvane_library(<target> SRCS <files...> DEPS <targets...>)
#     One static library per package folder, named after its path (src/cloud/auth -> cloud_auth).
#     A package of headers only (no SRCS) is an interface library.
#   halvane_test(<area> SRCS <files...> DEPS <targets...> [LABELS <labels...>] [ALONE <files...>])
#     Adds test sources to the GoogleTest executable <area>_tests (one per top-level area). The
#     sources are compiled in unity batches (below); ALONE names sources of the executable that
#     are compiled on their own instead (they need not be in SRCS as well).
#   halvane_proto(<target> PROTOS <files...> [GRPC] [SCHEMA_PATH <path>] [DEPS <targets...>])
#     Compiles .proto schemas into a library target of their own. SCHEMA_PATH (one schema only)
#     is the name the schema is registered under instead of its path below src/; the generated
#     files are then <path>.pb.h and so on. Each message header is guarded against the
#     Windows headers' macros that share a name with its identifiers (cmake/proto_macro_guard.cmake).
#   halvane_embed_blob(<out var> FUNCTION <namespace>::<name> INPUT <file> [INCLUDE <header>]
#                      [ENCODE <full message name> SCHEMA <file.proto below src/>] [GZIP])
#     Builds a file's bytes into the program: sets <out var> to a generated source (add it to
#     the package's SRCS) defining `std::string_view <namespace>::<name>()`, which the header
#     INCLUDE declares. With ENCODE, INPUT is a text-format message that `protoc --encode` turns
#     into its binary wire form at build time (cmake/embed_files.cmake), so a built-in record is
#     kept readable in the tree. With GZIP, the bytes (after ENCODE, if given) are embedded as
#     the stream of `gzip -9n`, which the program inflates (base/gunzip/gunzip.h).
#   halvane_fuzz(<name> SRCS <files...> DEPS <targets...>)
#     A fuzz target over LLVMFuzzerTestOneInput with its seed corpus in fuzz/corpus/<name>/ (see
#     fuzz/CMakeLists.txt): the libFuzzer binary bin/<name> with -DFUZZ=ON, and in every other
#     build bin/<name>_replay, run by ctest on the corpus as test fuzz.<name> (label fuzz). A
#     replay's own sources are test code (HALVANE_TEST_CODEGEN); what they call keeps its flags.
#   halvane_bench(<name> SRCS <files...> DEPS <targets...>)
#     A Google Benchmark executable in bin/, run by hand and never by ctest.
#   halvane_fast_startup(<target>)
#     Links the executable <target> for a short start-up (see cmake/deps.cmake), where the build
#     can: the RPC libraries and the C++ runtime from static archives, libcurl opened on first
#     use. For the tool and what measures it; test executables keep the shared libraries. These
#     also keep the system's default linker, which every other binary trades for lld, and their
#     start-up code is gathered in one place (below; how to keep start-up cheap: README.md).
#   halvane_test_tmp(<test names...>)
#     For a test added with add_test, after its own properties: runs it with the tests'
#     temporary folder (below).
#
# Every test runs with TMPDIR set to a folder of its ctest run, build/test-tmp/run-<ctest's
# process id>, which the run makes empty before its first test and checks after its last one
# (tests test_tmp.prepare and test_tmp.left_empty; cmake/test_tmp.cmake): a test that leaves a
# file or folder behind, or whose child processes do, fails the run, nothing of a test run lands
# in /tmp, and two runs side by side on one build keep out of each other's way. Tests write below
# a base::testutil::TempDir (base/testutil/temp_dir.h).

set(HALVANE_WARNINGS -Wall -Wextra)
# Full debug information at -O2 nearly doubles a translation unit's cost. The default build keeps
# what stack dumps and debuggers' backtraces need (functions and line tables, -g1); test code
# (the test executables' sources and the test-only libraries, most of the build's translation
# units) is compiled for debugging (-Og), which costs two thirds of -O1's time.
if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
  set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O2 -g1 -DNDEBUG")
  set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O2 -g1 -DNDEBUG")
  set(HALVANE_TEST_CODEGEN -Og)
endif()
if(WERROR)
  list(APPEND HALVANE_WARNINGS -Werror)
endif()
# Product code (every library but the test-only ones, and the schemas) puts each function in a
# section of its own, so that the tool's link can gather the code its start-up runs
# (halvane_fast_startup below).
set(HALVANE_PRODUCT_CODEGEN -ffunction-sections)

# File names in log lines, source locations and debug information are relative to the source
# tree; those of sources generated in the build folder start "build/" wherever that folder is (and
# the build folder is "build" as the compiles' working folder), and in the Windows build the
# library prefix's headers are "/windows-deps/prefix/...", as the prefix's own libraries name it.
# So the programs name no folder of the machine that built them, and two builds of one commit in
# other folders are the same (the Linux linker's build id covers the debug information too).
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=
                    -ffile-prefix-map=${PROJECT_BINARY_DIR}/=build/
                    -fdebug-prefix-map=${PROJECT_BINARY_DIR}=build)
if(FERROVAULT_WINDOWS_PREFIX)
  add_compile_options(-ffile-prefix-map=${FERROVAULT_WINDOWS_PREFIX}/=/windows-deps/prefix/)
endif()
# A Windows program's header carries its link time unless told otherwise.
if(WIN32)
  add_link_options(-Wl,--no-insert-timestamp)
endif()
# A compiler cache with a base folder (ccache's base_dir) hands the compiler the source's path
# relative to the build folder instead ("../src/..."), so that form is mapped too, in debug
# information as well. (CMake writes a parent folder as "../".)
file(RELATIVE_PATH halvane_source_from_build ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR})
string(REGEX REPLACE "/+$" "" halvane_source_from_build "${halvane_source_from_build}")
if(halvane_source_from_build)
  add_compile_options(-ffile-prefix-map=${halvane_source_from_build}/=)
endif()

if(SANITIZE)
  # g++ 12's sanitizer instrumentation makes -Wmaybe-uninitialized report library code (std::regex,
  # std::function) falsely; the plain build keeps the warning.
  list(APPEND HALVANE_WARNINGS -Wno-maybe-uninitialized)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(TSAN)
  if(SANITIZE OR FUZZ)
    message(FATAL_ERROR "TSAN=ON builds in a folder of its own, without SANITIZE or FUZZ")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(FUZZ)
  # Every UndefinedBehaviorSanitizer report ends the run, as in the sanitizer build: a report that
  # only prints would let a target that trips it count as clean.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  # libstdc++ 12 answers std::__is_constant_evaluated with `if consteval` when the compiler
  # defines __cpp_if_consteval, and clang 14 under UndefinedBehaviorSanitizer takes that branch at
  # run time inside the string's members: every move, copy and compare of a std::string ran the
  # byte-at-a-time loop meant for constant evaluation (instrumented, so 1 MiB cost milliseconds)
  # instead of memmove. Without the macro libstdc++ asks __builtin_is_constant_evaluated, which
  # clang gets right; no project source uses `if consteval`.
  add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:-U__cpp_if_consteval>")
  # clang 14 cannot see libstdc++ 12's std::source_location, which the logging headers use.
  add_compile_options(
    "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-include ${PROJECT_SOURCE_DIR}/src/base/internal/source_location_fallback.h>")
  add_link_options(-fsanitize=address,undefined)
endif()

# Every binary but the tool and its kin links with lld where the machine has it (Debian's lld,
# see scripts/install-deps): a fifth of the default linker's time for the test executables. The
# tool (halvane_fast_startup) links as it always has.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld HALVANE_HAVE_LLD)
if(HALVANE_HAVE_LLD)
  add_link_options("$<$<NOT:$<OR:$<BOOL:$<TARGET_PROPERTY:HALVANE_FAST_STARTUP>>,$<BOOL:$<TARGET_PROPERTY:HALVANE_SYSTEM_LINKER>>>>:-fuse-ld=lld>")
endif()

# The start-up layout of the tool and its kin. The kernel maps the pages around each page of a
# binary that a process first touches (64 KiB), so code that start-up runs costs its whole
# neighbourhood unless it sits together: cmake/startup_functions.txt lists the functions that
# start-up runs (scripts/startup-order records them), and a linker script made from it gathers
# their sections (each product function has one, HALVANE_PRODUCT_CODEGEN) ahead of the rest of
# the code. A function the list misses still works; it only costs its own neighbourhood again.
# Relative relocations are packed (glibc 2.36's DT_RELR) where the linker can: the loader reads
# a few KiB instead of three quarters of a MiB of them. The default linker stays: lld 14 neither
# packs relocations for glibc nor keeps the static initialisers together by itself.
set(HALVANE_STARTUP_FUNCTIONS ${PROJECT_SOURCE_DIR}/cmake/startup_functions.txt)
set(HALVANE_STARTUP_SCRIPT ${PROJECT_BINARY_DIR}/startup_order.ld)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${HALVANE_STARTUP_FUNCTIONS})
file(STRINGS ${HALVANE_STARTUP_FUNCTIONS} halvane_startup_functions REGEX "^[A-Za-z0-9_.$]+$")
list(TRANSFORM halvane_startup_functions REPLACE "^(.+)$" "    *(.text.\\1)")
list(JOIN halvane_startup_functions "\n" halvane_startup_sections)
file(WRITE ${HALVANE_STARTUP_SCRIPT}.new
     "SECTIONS\n{\n  .text.halvane_startup :\n  {\n${halvane_startup_sections}\n  }\n}\nINSERT BEFORE .text;\n")
configure_file(${HALVANE_STARTUP_SCRIPT}.new ${HALVANE_STARTUP_SCRIPT} COPYONLY)
check_linker_flag(CXX -Wl,-z,pack-relative-relocs HALVANE_HAVE_PACKED_RELOCS)

# After each link, writes the program as it ships, stripped, to ship/ beside it. A Windows
# program's header then carries the time SOURCE_DATE_EPOCH gives the strip: 0, as the link
# leaves it, so that two builds of one commit give the same file.
function(halvane_shipped target)
  set(ship $<TARGET_FILE_DIR:${target}>/ship)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ship}
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0
            ${CMAKE_STRIP} -o ${ship}/$<TARGET_FILE_NAME:${target}> $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()

function(halvane_fast_startup target)
  # A Windows executable is linked statically whole (the toolchain file's -static), and the
  # layout above is the ELF loader's concern.
  if(WIN32)
    return()
  endif()
  set_target_properties(${target} PROPERTIES HALVANE_SYSTEM_LINKER ON)
  target_link_options(${target} PRIVATE -Wl,-T,${HALVANE_STARTUP_SCRIPT})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${HALVANE_STARTUP_SCRIPT})
  if(HALVANE_HAVE_PACKED_RELOCS)
    target_link_options(${target} PRIVATE -Wl,-z,pack-relative-relocs)
  endif()
  if(HALVANE_FAST_STARTUP_AVAILABLE)
    set_target_properties(${target} PROPERTIES HALVANE_FAST_STARTUP ON)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()

# Platform files: a package keeps each platform concern behind one small interface, with its
# implementations side by side as <name>_posix.cc and <name>_windows.cc (and tests of one platform
# as <name>_posix_test.cc, <name>_windows_test.cc). Every source list goes through this filter,
# which keeps the files of the platform being built for and drops the others.
function(halvane_platform_sources out)
  if(WIN32)
    set(other "_posix(_test)?\\.(cc|c)$")
  else()
    set(other "_windows(_test)?\\.(cc|c)$")
  endif()
  list(FILTER ARGN EXCLUDE REGEX "${other}")
  set(${out} ${ARGN} PARENT_SCOPE)
endfunction()

function(halvane_library name)
  cmake_parse_arguments(A "" "" "SRCS;DEPS" ${ARGN})
  halvane_platform_sources(A_SRCS ${A_SRCS})
  if(NOT A_SRCS)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/src)
    target_link_libraries(${name} INTERFACE ${A_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${A_SRCS})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/src)
  target_link_libraries(${name} PUBLIC ${A_DEPS})
  target_compile_options(${name} PRIVATE ${HALVANE_WARNINGS})
  # Test-only libraries (a package's testing/ folder, the tree's testing/) are test code.
  if(name MATCHES "(^|_)testing(_|$)")
    target_compile_options(${name} PRIVATE ${HALVANE_TEST_CODEGEN})
  else()
    target_compile_options(${name} PRIVATE ${HALVANE_PRODUCT_CODEGEN})
  endif()
  set_property(GLOBAL APPEND PROPERTY HALVANE_LIBRARIES ${name})
endfunction()

function(halvane_test area)
  if(NOT BUILD_TESTING OR FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SRCS;DEPS;LABELS;ALONE" ${ARGN})
  halvane_platform_sources(A_SRCS ${A_SRCS})
  halvane_platform_sources(A_ALONE ${A_ALONE})
  list(TRANSFORM A_SRCS PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  list(TRANSFORM A_ALONE PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  if(WIN32)
    # A Windows test source includes the Windows headers, whose macros (ReplaceFile, GetUserName
    # and the like) would rename what the other sources of a unity batch call: it builds alone.
    set(windows_only ${A_SRCS})
    list(FILTER windows_only INCLUDE REGEX "_windows_test\\.cc$")
    list(FILTER A_SRCS EXCLUDE REGEX "_windows_test\\.cc$")
    list(APPEND A_ALONE ${windows_only})
    halvane_windows_test_sources(A_SRCS ${area} ${A_SRCS})
    halvane_windows_test_sources(A_ALONE ${area} ${A_ALONE})
    if(NOT A_SRCS AND NOT A_ALONE)
      return()
    endif()
  endif()
  set_property(GLOBAL APPEND PROPERTY HALVANE_TEST_AREAS ${area})
  set_property(GLOBAL APPEND PROPERTY HALVANE_TEST_SRCS_${area} ${A_SRCS} ${A_ALONE})
  set_property(GLOBAL APPEND PROPERTY HALVANE_TEST_ALONE ${A_ALONE})
  set_property(GLOBAL APPEND PROPERTY HALVANE_TEST_DEPS_${area} ${A_DEPS})
  set_property(GLOBAL APPEND PROPERTY HALVANE_TEST_LABELS_${area} ${A_LABELS})
endfunction()

# The real measured-boot event logs that tests and benchmarks read, in the repository itself.
set(HALVANE_FIXTURE_DEFINITIONS
    HALVANE_EVENTLOGS_DIR="${PROJECT_SOURCE_DIR}/src/attestation/testdata/eventlogs")

set(HALVANE_TEST_TMPDIR ${PROJECT_BINARY_DIR}/test-tmp)

# TMPDIR itself comes from ctest's environment (set when ctest reads its test files), so a test
# only needs the run's folder to exist.
function(halvane_test_tmp)
  set(tests ${ARGN})
  if(COMMAND halvane_windows_kept_tests)
    # The tests that the Windows build leaves to Linux (cmake/windows_tests.cmake) are not there.
    halvane_windows_kept_tests(tests)
  endif()
  if(tests)
    set_property(TEST ${tests} APPEND PROPERTY FIXTURES_REQUIRED halvane_test_tmp)
  endif()
endfunction()

function(halvane_finish_tests)
  if(BUILD_TESTING)
    set(choose ${PROJECT_BINARY_DIR}/test_tmp_choose.cmake)
    file(CONFIGURE OUTPUT ${choose} CONTENT
         "set(STEP choose)\nset(ROOT [==[${HALVANE_TEST_TMPDIR}]==])\ninclude([==[${PROJECT_SOURCE_DIR}/cmake/test_tmp.cmake]==])\n")
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES ${choose})
    foreach(step prepare left_empty)
      add_test(NAME test_tmp.${step}
               COMMAND ${CMAKE_COMMAND} -DSTEP=${step} -DROOT=${HALVANE_TEST_TMPDIR}
                       -P ${PROJECT_SOURCE_DIR}/cmake/test_tmp.cmake)
    endforeach()
    if(NOT WIN32)
      add_test(NAME test_tmp.steps COMMAND ${CMAKE_COMMAND} -P ${PROJECT_SOURCE_DIR}/cmake/test_tmp_test.cmake)
      halvane_test_tmp(test_tmp.steps)
    endif()
    set_tests_properties(test_tmp.prepare PROPERTIES FIXTURES_SETUP halvane_test_tmp)
    set_tests_properties(test_tmp.left_empty PROPERTIES FIXTURES_CLEANUP halvane_test_tmp)
    if(SANITIZE OR FUZZ)
      add_executable(halvane_ubsan_probe ${PROJECT_SOURCE_DIR}/cmake/ubsan_probe.cc)
      add_test(NAME sanitizer.ubsan_fatal
               COMMAND ${CMAKE_COMMAND} -DPROBE=$<TARGET_FILE:halvane_ubsan_probe>
                       -P ${PROJECT_SOURCE_DIR}/cmake/ubsan_fatal_check.cmake)
    endif()
  endif()
  get_property(areas GLOBAL PROPERTY HALVANE_TEST_AREAS)
  if(areas)
    list(REMOVE_DUPLICATES areas)
  endif()
  foreach(area IN LISTS areas)
    get_property(srcs GLOBAL PROPERTY HALVANE_TEST_SRCS_${area})
    get_property(deps GLOBAL PROPERTY HALVANE_TEST_DEPS_${area})
    get_property(labels GLOBAL PROPERTY HALVANE_TEST_LABELS_${area})
    list(REMOVE_DUPLICATES deps)
    add_executable(${area}_tests ${srcs})
    target_compile_options(${area}_tests PRIVATE ${HALVANE_WARNINGS} ${HALVANE_TEST_CODEGEN})
    target_include_directories(${area}_tests PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR})
    target_compile_definitions(${area}_tests PRIVATE
      HALVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      HALVANE_BINARY_DIR="${PROJECT_BINARY_DIR}"
      ${HALVANE_FIXTURE_DEFINITIONS})
    target_link_libraries(${area}_tests PRIVATE ${deps} GTest::gmock GTest::gtest GTest::gtest_main Threads::Threads)
    set(properties FIXTURES_REQUIRED halvane_test_tmp)
    # A test that starts a software TPM takes seconds (one that runs the tool against the test
    # appliance, or one labelled slow that waits out time-outs, tens of them or more), where most
    # take a fraction of one. ctest starts the costlier tests first, so that they run beside the
    # many short ones rather than after them at the run's end; a build that has run its tests
    # once has ctest's own record of their times, which takes the place of this estimate.
    if("e2e" IN_LIST labels OR "slow" IN_LIST labels)
      list(APPEND properties COST 30)
    elseif("swtpm" IN_LIST labels)
      list(APPEND properties COST 5)
    endif()
    # The labels go last: gtest_discover_tests hands a list value on as separate words, so only
    # the first label reaches the tests (an area's others are lost), and nothing after them would.
    if(labels)
      list(REMOVE_DUPLICATES labels)
      list(APPEND properties LABELS "${labels}")
    endif()
    if(WIN32)
      halvane_windows_register(${area}_tests PROPERTIES ${properties})
    else()
      gtest_discover_tests(${area}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
    endif()
  endforeach()
  # The sources halvane_test was told to keep out of the unity batches; the areas' executables
  # are made here, so the property is set in this folder.
  get_property(alone GLOBAL PROPERTY HALVANE_TEST_ALONE)
  if(alone)
    set_source_files_properties(${alone} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
  halvane_test_executables(test_executables ${PROJECT_SOURCE_DIR})
  foreach(target IN LISTS test_executables)
    halvane_test_levers(${target})
  endforeach()
  halvane_library_levers()
  if(WIN32 AND BUILD_TESTING AND NOT FUZZ)
    halvane_wine_session_tests()
    halvane_windows_e2e_tests()
    halvane_windows_trim(${PROJECT_SOURCE_DIR})
  endif()
endfunction()

# The product libraries' sources (halvane_library but the test-only ones, and halvane_proto) build
# with a precompiled header of the standard library headers that most of them include, which otherwise
# is most of a library source's parse: it saves a third of their compile time. It changes
# nothing that they compile to: the same flags, the same code. The header is made once for each
# set of flags that matters to it, by two libraries of their own: with -pthread (for a library
# that links a package whose flags have it, such as gRPC) and without. The fuzz
# builds (clang, and scripts/clang-check's syntax-only pass) keep their own way. A library whose
# flags the header does not fit is compiled without it, and the compiler's warning about it
# (invalid-pch) says so without failing the build. g++ 12 checks
# code inlined from the standard headers of a precompiled header as if it were the project's, so
# its false -Warray-bounds reports on std::string (an appended temporary) fail a build with
# warnings as errors: such a source is listed in HALVANE_LIBRARY_PCH_SKIP and parses the headers
# itself, as does one that sets SKIP_PRECOMPILE_HEADERS.
set(HALVANE_LIBRARY_PCH_HEADERS
    <algorithm> <any> <array> <atomic> <chrono> <condition_variable> <cstdint> <cstdio> <cstdlib>
    <cstring> <deque> <expected> <functional> <list> <map> <memory> <mutex> <optional> <set>
    <shared_mutex> <span> <sstream> <string> <string_view> <thread> <tuple> <type_traits>
    <unordered_map> <unordered_set> <utility> <variant> <vector>)
set(HALVANE_LIBRARY_PCH_SKIP
    src/cloud/auth/credentials/idtoken/idtoken.cc
    src/cloud/deployment/deployment.cc
    src/cloud/transport/cloudlib/modules.cc
    src/cloud/transport/hurm/apierror/apierror.cc
    src/host/deployment/deployment.cc
    src/rpc/observability/stats/rpcstats/conn_summary.cc)
option(HALVANE_LIBRARY_PCH "Compile the libraries' sources with a precompiled header" ON)

# Sets <out> to ON when the compile of <target>'s sources gets -pthread from what it links.
function(halvane_links_threads target out)
  get_property(known GLOBAL PROPERTY HALVANE_THREADS_${target} SET)
  if(known)
    get_property(result GLOBAL PROPERTY HALVANE_THREADS_${target})
    set(${out} ${result} PARENT_SCOPE)
    return()
  endif()
  set(result OFF)
  get_target_property(options ${target} INTERFACE_COMPILE_OPTIONS)
  if(options MATCHES "-pthread")
    set(result ON)
  else()
    get_target_property(type ${target} TYPE)
    set(links)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${target} LINK_LIBRARIES)
      if(direct)
        list(APPEND links ${direct})
      endif()
    endif()
    get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND links ${interface})
    endif()
    foreach(link IN LISTS links)
      if(TARGET ${link})
        halvane_links_threads(${link} linked)
        if(linked)
          set(result ON)
          break()
        endif()
      endif()
    endforeach()
  endif()
  set_property(GLOBAL PROPERTY HALVANE_THREADS_${target} ${result})
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# Gives the product library <target> the precompiled header; <skip> lists the sources that parse
# the headers themselves.
function(halvane_library_pch target skip)
  halvane_links_threads(${target} threads)
  get_target_property(options ${target} COMPILE_OPTIONS)
  if(options MATCHES "-pthread")
    set(threads ON)
  endif()
  if(threads)
    set(donor halvane_library_pch_threads)
  else()
    set(donor halvane_library_pch_plain)
  endif()
  if(NOT TARGET ${donor})
    # A library of its own, so that its header is compiled as the libraries' sources are.
    add_library(${donor} STATIC ${PROJECT_SOURCE_DIR}/cmake/library_pch.cc)
    target_compile_options(${donor} PRIVATE ${HALVANE_WARNINGS} ${HALVANE_PRODUCT_CODEGEN} -Wno-error=invalid-pch)
    if(threads)
      target_compile_options(${donor} PRIVATE -pthread)
    endif()
    target_precompile_headers(${donor} PRIVATE ${HALVANE_LIBRARY_PCH_HEADERS})
  endif()
  target_precompile_headers(${target} REUSE_FROM ${donor})
  target_compile_options(${target} PRIVATE -Wno-error=invalid-pch)
  halvane_mark_sources(${target} SKIP_PRECOMPILE_HEADERS "${skip}" "")
endfunction()

# Sets the source property <property> of each of <target>'s sources whose absolute path is in
# the list <paths> or matches the regular expression <regex> (empty: none).
function(halvane_mark_sources target property paths regex)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  foreach(source IN LISTS sources)
    get_filename_component(source ${source} ABSOLUTE BASE_DIR ${source_dir})
    if(source IN_LIST paths OR (regex AND source MATCHES "${regex}"))
      set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES ${property} ON)
    endif()
  endforeach()
endfunction()

# The libraries' sources (product and test-only alike) also compile in unity batches of up to
# HALVANE_LIBRARY_UNITY_BATCH sources of one library, in the order the library lists them: the
# headers a library's sources share (protobuf's and gRPC's above all) are then parsed once per
# batch, which saves about two fifths of the hand-written sources' compile time. The flags stay
# as they are; the rules for names are those of the test sources' batches below (no clashes at
# namespace scope, anonymous namespaces included; a source's macros and using-directives reach
# the sources after it). A source that cannot share a translation unit sets
# SKIP_UNITY_BUILD_INCLUSION, as one that skips the precompiled header does here, and protoc's
# sources do (each defines the same file-scope tables). g++ takes every source of a batch for
# an included header, and so warns of a class in a source that holds a member of a type from
# that source's anonymous namespace (-Wsubobject-linkage); in a source that is no header that
# is sound, so the warning is off. A library's archive then holds one object per batch, so a
# binary that needs one source of a batch links the whole batch and what it references. The
# fuzz builds, and with them scripts/clang-check's syntax pass, compile every source on its
# own, so a source that compiles only beside others (a missing include) still fails there.
# -DHALVANE_LIBRARY_UNITY=OFF does the same here. The tool's start-up layout
# (cmake/startup_functions.txt) is recorded from a unity build.
option(HALVANE_LIBRARY_UNITY "Compile the libraries' sources in unity batches" ON)
set(HALVANE_LIBRARY_UNITY_BATCH 8 CACHE STRING "Library sources per unity batch")
# Compiles the library <target> in unity batches; <skip> lists the sources kept out of them.
function(halvane_library_unity target skip)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${HALVANE_LIBRARY_UNITY_BATCH})
  target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  halvane_mark_sources(${target} SKIP_UNITY_BUILD_INCLUSION "${skip}" "\\.pb\\.cc$")
endfunction()

# The two levers above for every library the project made (not in the fuzz builds).
function(halvane_library_levers)
  if(FUZZ)
    return()
  endif()
  list(TRANSFORM HALVANE_LIBRARY_PCH_SKIP PREPEND ${PROJECT_SOURCE_DIR}/ OUTPUT_VARIABLE skip)
  get_property(libraries GLOBAL PROPERTY HALVANE_LIBRARIES)
  foreach(target IN LISTS libraries)
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "STATIC_LIBRARY")
      continue()
    endif()
    if(HALVANE_LIBRARY_PCH AND NOT target MATCHES "(^|_)testing(_|$)")
      halvane_library_pch(${target} "${skip}")
    endif()
    if(HALVANE_LIBRARY_UNITY)
      halvane_library_unity(${target} "${skip}")
    endif()
  endforeach()
endfunction()

# The GoogleTest executables of the folder <dir> and the folders below it: the areas' and those
# that a package makes by hand (add_executable linking GTest), so that the levers below reach
# every test executable however it was added.
function(halvane_test_executables out dir)
  set(found)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(libraries ${target} LINK_LIBRARIES)
    if(type STREQUAL "EXECUTABLE" AND libraries MATCHES "(^|;)GTest::")
      list(APPEND found ${target})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    halvane_test_executables(below ${subdir})
    list(APPEND found ${below})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# What every test executable's sources build with: the test code generation, and one
# precompiled header of the system headers most test sources include (GoogleTest, nlohmann/json,
# the standard library), made once by halvane_test_pch and used by all test executables. It
# saves a third of a test source's compile time. A source that must not see it sets the
# property SKIP_PRECOMPILE_HEADERS.
set(HALVANE_TEST_PCH_HEADERS
    <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <cstdio> <cstdlib> <cstring>
    <expected> <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional> <set>
    <sstream> <string> <string_view> <thread> <unordered_map> <utility> <variant> <vector>
    <gtest/gtest.h> <nlohmann/json.hpp>)
# The header is only used where the macros it tests are as it was made with: every test
# executable builds with -pthread for that (which most get from gRPC's flags anyway). A source
# that cannot use it is compiled without it, and the compiler's warning about it (invalid-pch)
# says so without failing the build.
set(HALVANE_TEST_PCH_FLAGS -pthread -Wno-error=invalid-pch)
# Every test executable's sources also compile in unity batches: CMake joins up to
# HALVANE_TEST_UNITY_BATCH of them, in the order they were added (a package's tests stay
# together), into one translation unit that includes each, so the headers they share are parsed
# once per batch rather than once per source. The sources of one batch see each other's
# declarations: names at namespace scope, in anonymous namespaces too, must not clash, and a
# source's macros and using-directives reach the sources after it. Keep a file's helpers in a
# namespace named after the file or its fixture, give them distinct names, or share one helper
# from a testing library (base/testutil, cloud/testing and the like). A source that
# cannot share a translation unit is compiled on its own: ALONE in halvane_test, or for an
# executable made by hand its property SKIP_UNITY_BUILD_INCLUSION
# (set_source_files_properties(<file> PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON) in the folder
# that makes the executable); so is one with flags of its own (source COMPILE_OPTIONS and the
# like), and one that sets SKIP_PRECOMPILE_HEADERS needs that as well. A build with
# -DHALVANE_TEST_UNITY=OFF compiles every test source on its own, which shows a source that
# compiles only beside others; other batch sizes (-DHALVANE_TEST_UNITY_BATCH) group differently.
# The batches follow the order of the sources, so a new test file can move others into a new
# batch: clashes show up there, and the fix is a distinct name or a shared helper.
option(HALVANE_TEST_UNITY "Compile the test executables' sources in unity batches" ON)
set(HALVANE_TEST_UNITY_BATCH 8 CACHE STRING "Test sources per unity batch")
function(halvane_test_levers target)
  target_compile_options(${target} PRIVATE ${HALVANE_TEST_CODEGEN} ${HALVANE_TEST_PCH_FLAGS})
  if(HALVANE_TEST_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${HALVANE_TEST_UNITY_BATCH})
  endif()
  if(NOT TARGET halvane_test_pch)
    # An executable of its own, so that its header is compiled as the test executables' sources
    # are (position-independent executable code, the test code generation, GoogleTest's flags).
    add_executable(halvane_test_pch ${PROJECT_SOURCE_DIR}/cmake/test_pch_main.cc)
    set_target_properties(halvane_test_pch PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/CMakeFiles)
    target_compile_options(halvane_test_pch PRIVATE ${HALVANE_WARNINGS} ${HALVANE_TEST_CODEGEN} ${HALVANE_TEST_PCH_FLAGS})
    target_link_libraries(halvane_test_pch PRIVATE GTest::gtest nlohmann_json::nlohmann_json Threads::Threads)
    target_precompile_headers(halvane_test_pch PRIVATE ${HALVANE_TEST_PCH_HEADERS})
  endif()
  target_precompile_headers(${target} REUSE_FROM halvane_test_pch)
endfunction()

function(halvane_proto name)
  cmake_parse_arguments(A "GRPC" "SCHEMA_PATH" "PROTOS;DEPS" ${ARGN})
  set(out_dir ${PROJECT_BINARY_DIR}/src)
  set(srcs)
  list(LENGTH A_PROTOS proto_count)
  if(A_SCHEMA_PATH AND NOT proto_count EQUAL 1)
    message(FATAL_ERROR "halvane_proto(${name}): SCHEMA_PATH needs exactly one schema")
  endif()
  foreach(proto IN LISTS A_PROTOS)
    get_filename_component(abs ${proto} ABSOLUTE)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/src ${abs})
    string(REGEX REPLACE "\\.proto$" "" stem ${rel})
    set(proto_path --proto_path=${PROJECT_SOURCE_DIR}/src)
    if(A_SCHEMA_PATH)
      string(REGEX REPLACE "\\.proto$" "" stem ${A_SCHEMA_PATH})
      set(proto_path --proto_path=${A_SCHEMA_PATH}=${abs} ${proto_path})
    endif()
    set(outs ${out_dir}/${stem}.pb.cc ${out_dir}/${stem}.pb.h)
    set(plugin_args)
    if(A_GRPC)
      list(APPEND outs ${out_dir}/${stem}.grpc.pb.cc ${out_dir}/${stem}.grpc.pb.h)
      set(plugin_args --grpc_out=${out_dir} --plugin=protoc-gen-grpc=${GRPC_CPP_PLUGIN})
    endif()
    add_custom_command(
      OUTPUT ${outs}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
      COMMAND protobuf::protoc ${proto_path} --cpp_out=${out_dir} ${plugin_args} ${abs}
      COMMAND ${CMAKE_COMMAND} -DHEADER=${out_dir}/${stem}.pb.h -P ${PROJECT_SOURCE_DIR}/cmake/proto_macro_guard.cmake
      DEPENDS ${abs} protobuf::protoc ${PROJECT_SOURCE_DIR}/cmake/proto_macro_guard.cmake
      COMMENT "protoc ${rel}")
    list(FILTER outs INCLUDE REGEX "\\.cc$")
    list(APPEND srcs ${outs})
  endforeach()
  add_library(${name} STATIC ${srcs})
  target_compile_options(${name} PRIVATE ${HALVANE_PRODUCT_CODEGEN})
  set_property(GLOBAL APPEND PROPERTY HALVANE_LIBRARIES ${name})
  target_include_directories(${name} PUBLIC ${out_dir} ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC protobuf::libprotobuf ${A_DEPS})
  if(A_GRPC)
    target_link_libraries(${name} PUBLIC PkgConfig::GRPCPP)
  endif()
endfunction()

function(halvane_embed_blob out_var)
  cmake_parse_arguments(A "GZIP" "FUNCTION;INPUT;INCLUDE;ENCODE;SCHEMA" "" ${ARGN})
  if(NOT A_FUNCTION MATCHES "^(.+)::([A-Za-z_][A-Za-z0-9_]*)$")
    message(FATAL_ERROR "halvane_embed_blob: FUNCTION must be <namespace>::<name>, not \"${A_FUNCTION}\"")
  endif()
  set(namespace ${CMAKE_MATCH_1})
  set(function ${CMAKE_MATCH_2})
  get_filename_component(input ${A_INPUT} ABSOLUTE)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${function}_blob.cc)
  set(args -DMODE=blob -DOUT=${out} -DINPUT=${input} -DNAMESPACE=${namespace} -DFUNCTION=${function})
  set(depends ${input} ${PROJECT_SOURCE_DIR}/cmake/embed_files.cmake)
  if(A_INCLUDE)
    list(APPEND args -DINCLUDE=${A_INCLUDE})
  endif()
  if(A_ENCODE)
    if(NOT A_SCHEMA)
      message(FATAL_ERROR "halvane_embed_blob(${A_FUNCTION}): ENCODE needs SCHEMA")
    endif()
    get_filename_component(schema ${A_SCHEMA} ABSOLUTE)
    file(RELATIVE_PATH schema_rel ${PROJECT_SOURCE_DIR}/src ${schema})
    list(APPEND args -DPROTOC=$<TARGET_FILE:protobuf::protoc> -DPROTO_PATH=${PROJECT_SOURCE_DIR}/src
                     -DSCHEMA=${schema_rel} -DMESSAGE=${A_ENCODE})
    list(APPEND depends ${schema} protobuf::protoc)
  endif()
  if(A_GZIP)
    find_program(HALVANE_GZIP gzip REQUIRED)
    list(APPEND args -DGZIP=${HALVANE_GZIP})
  endif()
  file(RELATIVE_PATH shown ${PROJECT_SOURCE_DIR} ${input})
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} ${args} -P ${PROJECT_SOURCE_DIR}/cmake/embed_files.cmake
    DEPENDS ${depends}
    VERBATIM
    COMMENT "Embedding ${shown}")
  set(${out_var} ${out} PARENT_SCOPE)
endfunction()

function(halvane_fuzz name)
  cmake_parse_arguments(A "" "" "SRCS;DEPS" ${ARGN})
  # The corpora's replays are the Linux build's (cmake/windows_tests.cmake).
  if(WIN32)
    return()
  endif()
  set(corpus ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
  if(NOT IS_DIRECTORY ${corpus})
    message(FATAL_ERROR "halvane_fuzz(${name}): its seed corpus ${corpus} does not exist")
  endif()
  if(FUZZ)
    add_executable(${name} ${A_SRCS})
    target_compile_options(${name} PRIVATE ${HALVANE_WARNINGS})
    target_link_libraries(${name} PRIVATE ${A_DEPS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    if(BUILD_TESTING)
      add_test(NAME fuzz.${name} COMMAND ${name} -runs=0 ${corpus})
      set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 300)
      halvane_test_tmp(fuzz.${name})
    endif()
    return()
  endif()
  if(NOT BUILD_TESTING)
    return()
  endif()
  if(NOT TARGET halvane_fuzz_replay_main)
    add_library(halvane_fuzz_replay_main OBJECT ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cc)
    target_compile_options(halvane_fuzz_replay_main PRIVATE ${HALVANE_WARNINGS} ${HALVANE_TEST_CODEGEN})
  endif()
  add_executable(${name}_replay ${A_SRCS} $<TARGET_OBJECTS:halvane_fuzz_replay_main>)
  target_compile_options(${name}_replay PRIVATE ${HALVANE_WARNINGS} ${HALVANE_TEST_CODEGEN})
  target_link_libraries(${name}_replay PRIVATE ${A_DEPS})
  add_test(NAME fuzz.${name} COMMAND ${name}_replay ${corpus})
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 300)
  halvane_test_tmp(fuzz.${name})
endfunction()

function(halvane_bench name)
  if(NOT BUILD_BENCHMARKS OR FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SRCS;DEPS" ${ARGN})
  add_executable(${name} ${A_SRCS})
  target_compile_options(${name} PRIVATE ${HALVANE_WARNINGS})
  target_compile_definitions(${name} PRIVATE
    HALVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    ${HALVANE_FIXTURE_DEFINITIONS})
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
