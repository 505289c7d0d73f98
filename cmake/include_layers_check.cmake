# Holds a package's layer folders to their order: the code of a layer (its sources and headers,
# not its tests) includes only from its own folder and the layers listed before it, never from a
# layer listed after it nor from the package's testing/ folder, and the package's top level holds
# nothing but folders and its CMakeLists.txt. The check runs first on a small tree of its own that
# breaks each rule once, each of which it must report, then on the package.
#   cmake "-DLAYERS=<bottom>;...;<top>" -DROOT=<package folder> -DWORK=<scratch folder>
#         -P include_layers_check.cmake
cmake_minimum_required(VERSION 3.25)

# Sets `out` to one line per breach of the rules in the package at `root` with the layers `layers`.
function(layer_breaches root layers out)
  get_filename_component(package ${root} NAME)
  set(breaches "")
  file(GLOB entries LIST_DIRECTORIES true RELATIVE ${root} ${root}/*)
  foreach(entry IN LISTS entries)
    if(NOT IS_DIRECTORY ${root}/${entry} AND NOT entry STREQUAL "CMakeLists.txt")
      list(APPEND breaches "${entry}: a file at the package's top level")
    endif()
  endforeach()
  set(index 0)
  foreach(layer IN LISTS layers)
    if(NOT IS_DIRECTORY ${root}/${layer})
      list(APPEND breaches "${layer}: a listed layer with no folder")
    endif()
    set(above ${layers})
    list(SUBLIST layers 0 ${index} below)
    list(REMOVE_ITEM above ${below} ${layer})
    list(APPEND above testing)
    file(GLOB_RECURSE sources RELATIVE ${root} ${root}/${layer}/*.h ${root}/${layer}/*.cc)
    list(FILTER sources EXCLUDE REGEX "_test\\.cc$")
    foreach(source IN LISTS sources)
      file(STRINGS ${root}/${source} includes REGEX "^#include \"${package}/[a-z_]+/")
      foreach(line IN LISTS includes)
        string(REGEX REPLACE "^#include \"${package}/([a-z_]+)/.*$" "\\1" target ${line})
        if(target IN_LIST above)
          list(APPEND breaches "${source}: ${line}")
        endif()
      endforeach()
    endforeach()
    math(EXPR index "${index} + 1")
  endforeach()
  set(${out} "${breaches}" PARENT_SCOPE)
endfunction()

# The check's own tree: layer a below b; a's source reaches up to b and into testing/, a's test may
# do both, b may use a, and a stray file sits at the top.
set(tree ${WORK}/pkg)
file(REMOVE_RECURSE ${WORK})
file(WRITE ${tree}/CMakeLists.txt "")
file(WRITE ${tree}/stray.cc "")
file(WRITE ${tree}/a/low.h "#include \"pkg/a/other.h\"\n#include \"pkg/b/high.h\"\n")
file(WRITE ${tree}/a/low.cc "#include \"pkg/testing/kit.h\"\n")
file(WRITE ${tree}/a/low_test.cc "#include \"pkg/b/high.h\"\n#include \"pkg/testing/kit.h\"\n")
file(WRITE ${tree}/b/high.h "#include \"pkg/a/low.h\"\n#include \"pkg/proto/x.pb.h\"\n")
file(WRITE ${tree}/testing/kit.h "#include \"pkg/b/high.h\"\n")
layer_breaches(${tree} "a;b;c" found)
set(expected "stray.cc: a file at the package's top level"
             "c: a listed layer with no folder"
             "a/low.cc: #include \"pkg/testing/kit.h\""
             "a/low.h: #include \"pkg/b/high.h\"")
list(SORT found)
list(SORT expected)
if(NOT found STREQUAL expected)
  string(REPLACE ";" "\n  " found "${found}")
  message(FATAL_ERROR "the check's own tree gave:\n  ${found}")
endif()
file(REMOVE_RECURSE ${WORK})

layer_breaches(${ROOT} "${LAYERS}" found)
if(found)
  string(REPLACE ";" "\n  " found "${found}")
  message(FATAL_ERROR "includes against the layers of ${ROOT}:\n  ${found}")
endif()
