# The choice of built-in key files (cmake/builtin_keys.cmake) for stamped and unstamped builds.
#   cmake -DIN_TREE_DIR=<the in-tree keys> -DWORK=<scratch folder> -P builtin_keys_test.cmake
# Runs itself once per case (-DCASE=<n>) and checks how each configure step ends.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../../../../cmake/builtin_keys.cmake)

set(provider ${WORK}/provider)  # a release's own keys
set(copied ${WORK}/copied)      # a copy of the in-tree dev key under another folder
set(empty ${WORK}/empty)
# Each case: version | keys folder | allow in-tree | expected outcome (a regular expression).
set(cases
    "|||embeds .*/keys/devkeys.pub"
    "|${provider}||embeds .*/provider/prodkeys.pub$"
    "1.2.3|||Refusing the built-in keys: a build stamped with a version \\(FERROVAULT_VERSION=1.2.3\\)"
    "1.2.3|${IN_TREE_DIR}/||Refusing the built-in keys"
    "1.2.3|${IN_TREE_DIR}/../keys||Refusing the built-in keys"
    "1.2.3|${IN_TREE_DIR}/../../..||Refusing the built-in keys"
    "1.2.3|${copied}||Refusing the built-in keys: .*copied/devkeys.pub"
    "1.2.3|${empty}||holds no \\*.pub key files"
    "1.2.3|${WORK}/missing||is not a folder"
    "1.2.3|${provider}||embeds .*/provider/prodkeys.pub$"
    "1.2.3||ALLOW_IN_TREE|FERROVAULT_STAMPED_BUILD_TRUSTS_IN_TREE_KEYS is on.*embeds .*/keys/devkeys.pub")

if(DEFINED CASE)
  list(GET cases ${CASE} row)
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 version)
  list(GET row 1 keys_dir)
  list(GET row 2 allow)
  ferrovault_builtin_key_files(files VERSION "${version}" KEYS_DIR "${keys_dir}" IN_TREE_DIR ${IN_TREE_DIR} ${allow})
  list(JOIN files " " files)
  message("embeds ${files}")
  return()
endif()

file(REMOVE_RECURSE ${WORK})
file(WRITE ${provider}/prodkeys.pub "a release's own key\n")
file(COPY ${IN_TREE_DIR}/devkeys.pub DESTINATION ${copied})
file(MAKE_DIRECTORY ${empty})
set(failed 0)
list(LENGTH cases count)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  list(GET cases ${i} row)
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 3 want)
  execute_process(COMMAND ${CMAKE_COMMAND} -DCASE=${i} -DIN_TREE_DIR=${IN_TREE_DIR} -DWORK=${WORK}
                          -P ${CMAKE_CURRENT_LIST_FILE}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  string(REGEX REPLACE "[ \n]+" " " out "${out}")
  string(STRIP "${out}" out)
  set(refused OFF)
  if(want MATCHES "^(Refusing|holds|is not)")
    set(refused ON)
  endif()
  if(NOT out MATCHES "${want}" OR (refused AND status EQUAL 0) OR (NOT refused AND NOT status EQUAL 0))
    message("case ${i} (${row}): status ${status}, output: ${out}")
    set(failed 1)
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
if(failed)
  message(FATAL_ERROR "some cases failed")
endif()
