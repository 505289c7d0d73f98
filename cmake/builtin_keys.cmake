# Chooses the key files that a build compiles into the tool as its built-in public keys.
#
#   ferrovault_builtin_key_files(<out var> VERSION <stamp> KEYS_DIR <folder> IN_TREE_DIR <folder>
#                                [ALLOW_IN_TREE])
#
# Sets <out var> to the sorted *.pub files under KEYS_DIR, or under IN_TREE_DIR when KEYS_DIR is
# empty. The in-tree files are development keys, and the private half of the "dev" key is in the
# repository: a build stamped with a version (VERSION not empty) must therefore be given a folder
# of its own, and configuring fails when it embeds the in-tree folder, a file in it or a copy of
# one. ALLOW_IN_TREE lets a stamped test build embed them anyway, with a warning.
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
    file(GLOB in_tree_files "${in_tree}/*.pub")
    set(in_tree_hashes "")
    foreach(file IN LISTS in_tree_files)
      file(SHA256 "${file}" hash)
      list(APPEND in_tree_hashes "${hash}")
    endforeach()
    set(found "")
    foreach(file IN LISTS files)
      file(SHA256 "${file}" hash)
      if(file MATCHES "^${in_tree}/" OR hash IN_LIST in_tree_hashes)
        list(APPEND found "${file}")
      endif()
    endforeach()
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
