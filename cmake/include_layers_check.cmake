# Holds a package's layer folders to their order: the code of a layer (its sources and headers,
# not its tests, test programs or test kits) includes only from its own folder and the layers
# listed before it, never from a layer listed after it nor from the package's testing/ folder, and
# the package's top level holds nothing but folders and its CMakeLists.txt. A package's own
# headers are included by its name and a folder ("rpc/core/..."); the folders it does not list
# stand below its layers. The same check holds the source tree's bottom layer below the rest:
# there the root is src/, whose folders are included by their own names ("base/..."), and every
# folder not listed stands above the listed ones. Tests (*_test.cc), test programs (testdata/)
# and test kits (testutil/) are not held to the order. The check runs first on small trees of its
# own that break each rule once, each of which it must report, then on the package.
#   cmake "-DLAYERS=<bottom>;...;<top>" -DROOT=<package folder> -DWORK=<scratch folder>
#         [-DINCLUDE_PREFIX=<what names ROOT in an include; default its name and "/">]
#         [-DUNLISTED=below|above] -P include_layers_check.cmake
cmake_minimum_required(VERSION 3.25)

# Sets `out` to one line per breach of the rules in the package at `root` with the layers
# `layers`; its folders are included behind `prefix`, and `unlisted` (below or above) places the
# folders that `layers` leaves out.
function(layer_breaches root layers prefix unlisted out)
  set(breaches "")
  set(folders "")
  file(GLOB entries LIST_DIRECTORIES true RELATIVE ${root} ${root}/*)
  foreach(entry IN LISTS entries)
    if(IS_DIRECTORY ${root}/${entry})
      list(APPEND folders ${entry})
    elseif(NOT entry STREQUAL "CMakeLists.txt")
      list(APPEND breaches "${entry}: a file at the package's top level")
    endif()
  endforeach()
  set(index 0)
  foreach(layer IN LISTS layers)
    if(NOT IS_DIRECTORY ${root}/${layer})
      list(APPEND breaches "${layer}: a listed layer with no folder")
    endif()
    set(above ${layers})
    if(unlisted STREQUAL "above")
      list(APPEND above ${folders})
    endif()
    list(SUBLIST layers 0 ${index} below)
    list(REMOVE_ITEM above ${below} ${layer})
    list(APPEND above testing)
    file(GLOB_RECURSE sources RELATIVE ${root} ${root}/${layer}/*.h ${root}/${layer}/*.cc)
    list(FILTER sources EXCLUDE REGEX "(_test\\.cc|/testdata/.*|/testutil/.*)$")
    foreach(source IN LISTS sources)
      file(STRINGS ${root}/${source} includes REGEX "^#include \"${prefix}[a-z_]+/")
      foreach(line IN LISTS includes)
        string(REGEX REPLACE "^#include \"${prefix}([a-z_]+)/.*$" "\\1" target ${line})
        if(target IN_LIST above)
          list(APPEND breaches "${source}: ${line}")
        endif()
      endforeach()
    endforeach()
    math(EXPR index "${index} + 1")
  endforeach()
  set(${out} "${breaches}" PARENT_SCOPE)
endfunction()

# The check's own trees. A package: layer a below b; a's source reaches up to b and into
# testing/, a's test and test program may do both, b may use a, and a stray file sits at the top.
set(tree ${WORK}/pkg)
file(REMOVE_RECURSE ${WORK})
file(WRITE ${tree}/CMakeLists.txt "")
file(WRITE ${tree}/stray.cc "")
file(WRITE ${tree}/a/low.h "#include \"pkg/a/other.h\"\n#include \"pkg/b/high.h\"\n")
file(WRITE ${tree}/a/low.cc "#include \"pkg/testing/kit.h\"\n")
file(WRITE ${tree}/a/low_test.cc "#include \"pkg/b/high.h\"\n#include \"pkg/testing/kit.h\"\n")
file(WRITE ${tree}/a/testdata/driver.cc "#include \"pkg/b/high.h\"\n")
file(WRITE ${tree}/b/high.h "#include \"pkg/a/low.h\"\n#include \"pkg/proto/x.pb.h\"\n")
file(WRITE ${tree}/testing/kit.h "#include \"pkg/b/high.h\"\n")
layer_breaches(${tree} "a;b;c" "pkg/" below found)
set(expected "stray.cc: a file at the package's top level"
             "c: a listed layer with no folder"
             "a/low.cc: #include \"pkg/testing/kit.h\""
             "a/low.h: #include \"pkg/b/high.h\"")
# A source tree whose bottom layer is low/: low's code reaches up to the unlisted up/, while its
# test kit may, and a quoted include that names no folder of the tree is no breach.
set(tree ${WORK}/src)
file(WRITE ${tree}/low/a.h "#include \"low/b/c.h\"\n#include \"up/x.h\"\n#include \"other/y.h\"\n")
file(WRITE ${tree}/low/testutil/kit.cc "#include \"up/x.h\"\n")
file(WRITE ${tree}/up/x.h "#include \"low/a.h\"\n")
layer_breaches(${tree} "low" "" above found_in_tree)
list(APPEND found ${found_in_tree})
list(APPEND expected "low/a.h: #include \"up/x.h\"")
list(SORT found)
list(SORT expected)
if(NOT found STREQUAL expected)
  string(REPLACE ";" "\n  " found "${found}")
  message(FATAL_ERROR "the check's own trees gave:\n  ${found}")
endif()
file(REMOVE_RECURSE ${WORK})

get_filename_component(package ${ROOT} NAME)
if(NOT DEFINED INCLUDE_PREFIX)
  set(INCLUDE_PREFIX "${package}/")
endif()
if(NOT DEFINED UNLISTED)
  set(UNLISTED below)
endif()
layer_breaches(${ROOT} "${LAYERS}" "${INCLUDE_PREFIX}" ${UNLISTED} found)
if(found)
  string(REPLACE ";" "\n  " found "${found}")
  message(FATAL_ERROR "includes against the layers of ${ROOT}:\n  ${found}")
endif()
