# Chooses the key files that a build compiles into the tool as its built-in public keys.
#
#   ferrovault_builtin_key_files(<out var> VERSION <stamp> KEYS_DIR <folder> IN_TREE_DIR <folder>
#                                [ALLOW_IN_TREE])
#
# Sets <out var> to the sorted *.pub files under KEYS_DIR, or under IN_TREE_DIR when KEYS_DIR is
# empty. The in-tree files are development keys, and the private half of the "dev" key is in the
# repository: a build stamped with a version (VERSION not empty) must therefore be given a folder
# of its own, and configuring fails when it embeds the in-tree folder, a file in it, or any file
# holding one of the in-tree keys in whatever form (re-encoded, other line ends, beside another
# key). It decodes every PEM block of every file with openssl to compare the public keys
# themselves, and fails on a block that does not decode as a public key, since it cannot tell
# that block from a development key. ALLOW_IN_TREE lets a stamped test build embed them anyway,
# with a warning.

# Appends to <out var> the SHA-256 of the DER public key of every PEM block in <file>, and to
# <bad var> a line for each block that does not decode as a public key. Every line that begins a
# block counts, whatever its label and wherever it stands, as the tool's own reading (OpenSSL's
# PEM reader over each piece of the file between empty lines) could start at any of them.
function(_ferrovault_public_key_digests file out_var bad_var)
  file(READ "${file}" hex HEX)
  if(hex MATCHES "^(..)*00")
    set(${bad_var} ${${bad_var}} "${file}: holds a NUL byte" PARENT_SCOPE)
    return()
  endif()
  file(READ "${file}" text)
  # Characters that would join or split CMake list elements never occur in a PEM body.
  foreach(char ";" "[" "]" "\\")
    string(REPLACE "${char}" "_" text "${text}")
  endforeach()
  string(REPLACE "\n" ";" lines "${text}")
  set(stripped "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "[ \t\r]+$" "" line "${line}")
    list(APPEND stripped "${line}")
  endforeach()
  list(LENGTH stripped count)
  set(digests "")
  set(bad "")
  set(index 0)
  foreach(line IN LISTS stripped)
    math(EXPR index "${index} + 1")
    if(NOT line MATCHES "^-----BEGIN (.*)-----$")
      continue()
    endif()
    set(end_line "-----END ${CMAKE_MATCH_1}-----")
    set(body "")
    set(ended OFF)
    foreach(j RANGE ${index} ${count})
      if(j EQUAL count)
        break()
      endif()
      list(GET stripped ${j} body_line)
      if(body_line STREQUAL end_line)
        set(ended ON)
        break()
      endif()
      string(APPEND body "${body_line}\n")
    endforeach()
    set(der_digest "")
    if(ended)
      execute_process(
        COMMAND ${CMAKE_COMMAND} -E echo_append "-----BEGIN PUBLIC KEY-----\n${body}-----END PUBLIC KEY-----\n"
        COMMAND ${FERROVAULT_OPENSSL} pkey -pubin -outform DER
        COMMAND ${FERROVAULT_OPENSSL} dgst -sha256 -r
        RESULTS_VARIABLE status OUTPUT_VARIABLE digest ERROR_QUIET)
      if(status STREQUAL "0;0;0" AND digest MATCHES "^([0-9a-f]+) ")
        set(der_digest "${CMAKE_MATCH_1}")
      endif()
    endif()
    if(der_digest STREQUAL "")
      list(APPEND bad "${file}: the block \"${line}\" on line ${index} is not a public key")
    else()
      list(APPEND digests "${der_digest}")
    endif()
  endforeach()
  set(${out_var} ${${out_var}} ${digests} PARENT_SCOPE)
  set(${bad_var} ${${bad_var}} ${bad} PARENT_SCOPE)
endfunction()

function(ferrovault_builtin_key_files out_var)
  cmake_parse_arguments(PARSE_ARGV 1 arg "ALLOW_IN_TREE" "VERSION;KEYS_DIR;IN_TREE_DIR" "")
  set(dir "${arg_KEYS_DIR}")
  if(dir STREQUAL "")
    set(dir "${arg_IN_TREE_DIR}")
  endif()
  if(NOT IS_DIRECTORY "${dir}")
    message(FATAL_ERROR "FERROVAULT_BUILTIN_KEYS_DIR (${dir}) is not a folder.")
  endif()
  file(REAL_PATH "${dir}" dir)
  file(REAL_PATH "${arg_IN_TREE_DIR}" in_tree)
  set(depends CONFIGURE_DEPENDS)  # a new or removed key file reconfigures the build
  if(CMAKE_SCRIPT_MODE_FILE)
    set(depends "")
  endif()
  file(GLOB_RECURSE files ${depends} "${dir}/*.pub")
  list(SORT files)
  if(NOT files)
    message(FATAL_ERROR "FERROVAULT_BUILTIN_KEYS_DIR (${dir}) holds no *.pub key files.")
  endif()

  if(NOT "${arg_VERSION}" STREQUAL "")
    find_program(FERROVAULT_OPENSSL openssl)
    if(NOT FERROVAULT_OPENSSL)
      message(FATAL_ERROR "A build stamped with a version needs the openssl program to check its built-in keys.")
    endif()
    file(GLOB in_tree_files "${in_tree}/*.pub")
    set(in_tree_keys "")
    set(bad "")
    foreach(file IN LISTS in_tree_files)
      _ferrovault_public_key_digests("${file}" in_tree_keys bad)
    endforeach()
    if(bad OR NOT in_tree_keys)
      message(FATAL_ERROR "The in-tree development keys of ${in_tree} could not be read with ${FERROVAULT_OPENSSL}: ${bad}")
    endif()
    set(found "")
    set(bad "")
    foreach(file IN LISTS files)
      set(keys "")
      _ferrovault_public_key_digests("${file}" keys bad)
      set(in_tree_key OFF)
      foreach(key IN LISTS keys)
        if(key IN_LIST in_tree_keys)
          set(in_tree_key ON)
        endif()
      endforeach()
      if(file MATCHES "^${in_tree}/" OR in_tree_key)
        list(APPEND found "${file}")
      endif()
    endforeach()
    if(bad)
      list(JOIN bad "\n  " bad)
      message(FATAL_ERROR "Refusing the built-in keys: a key file of a build stamped with a version holds only "
                          "public keys, and these blocks are none, so they cannot be told from the development keys:"
                          "\n  ${bad}")
    endif()
    if(found)
      list(JOIN found ", " found)
      string(CONCAT why "a build stamped with a version (FERROVAULT_VERSION=${arg_VERSION}) embeds the in-tree "
                        "development keys of ${in_tree}, whose \"dev\" private key is in the repository (${found})")
      if(arg_ALLOW_IN_TREE)
        message(WARNING "FERROVAULT_STAMPED_BUILD_TRUSTS_IN_TREE_KEYS is on: ${why}. Never ship this build.")
      else()
        message(FATAL_ERROR "Refusing the built-in keys: ${why}. Set FERROVAULT_BUILTIN_KEYS_DIR to the folder "
                            "of this release's own public keys.")
      endif()
    endif()
  endif()
  set(${out_var} "${files}" PARENT_SCOPE)
endfunction()
