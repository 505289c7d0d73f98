# The choice of built-in key files (cmake/builtin_keys.cmake) for stamped and unstamped builds.
#   cmake -DIN_TREE_DIR=<the in-tree keys> -DWORK=<scratch folder> -P builtin_keys_test.cmake
# Runs itself once per case (-DCASE=<n>) and checks how each configure step ends.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../../../../cmake/builtin_keys.cmake)

set(provider ${WORK}/provider)  # a release's own keys
set(copied ${WORK}/copied)      # a copy of the in-tree dev key under another folder
set(reexported ${WORK}/reexported)  # the dev key written anew by openssl (451 bytes)
set(crlf ${WORK}/crlf)              # ... with CRLF line ends, as a Windows checkout has it
set(newline ${WORK}/newline)        # ... with one more line feed
set(joined ${WORK}/joined)          # a release's own key, then the dev key
set(relabelled ${WORK}/relabelled)  # the dev key's base64 under another PEM label
set(nested ${WORK}/nested)          # the dev key inside the lines of another block
set(bracketed ${WORK}/bracketed)    # the dev key between characters special to CMake lists
set(nul ${WORK}/nul)                # the dev key after a NUL byte
set(not_a_key ${WORK}/not_a_key)    # a block that is no public key
set(empty ${WORK}/empty)
# Each case: version | keys folder | allow in-tree | expected outcome (a regular expression).
set(cases
    "|||embeds .*/keys/devkeys.pub"
    "|${provider}||embeds .*/provider/devkeys.pub .*/provider/prodkeys.pub .*/provider/stagingkeys.pub$"
    "1.2.3|||Refusing the built-in keys: a build stamped with a version \\(FERROVAULT_VERSION=1.2.3\\)"
    "1.2.3|${IN_TREE_DIR}/||Refusing the built-in keys"
    "1.2.3|${IN_TREE_DIR}/../keys||Refusing the built-in keys"
    "1.2.3|${IN_TREE_DIR}/../../..||Refusing the built-in keys"
    "1.2.3|${copied}||Refusing the built-in keys: .*copied/devkeys.pub"
    "1.2.3|${reexported}||Refusing the built-in keys: .*reexported/devkeys.pub"
    "1.2.3|${crlf}||Refusing the built-in keys: .*crlf/devkeys.pub"
    "1.2.3|${newline}||Refusing the built-in keys: .*newline/devkeys.pub"
    "1.2.3|${joined}||Refusing the built-in keys: .*joined/devkeys.pub"
    "1.2.3|${relabelled}||Refusing the built-in keys: .*relabelled/prodkeys.pub"
    "1.2.3|${nested}||Refusing the built-in keys: .*nested/devkeys.pub"
    "1.2.3|${bracketed}||Refusing the built-in keys: .*bracketed/devkeys.pub"
    "1.2.3|${nul}||Refusing the built-in keys: .*nul/devkeys.pub: holds a NUL byte"
    "1.2.3|${not_a_key}||Refusing the built-in keys: .*not_a_key/stagingkeys.pub: the block \"-----BEGIN CERTIFICATE-----\" on line [0-9]+ is not a public key"
    "1.2.3|${empty}||holds no \\*.pub key files"
    "1.2.3|${WORK}/missing||is not a folder"
    "1.2.3|${provider}||embeds .*/provider/devkeys.pub .*/provider/prodkeys.pub .*/provider/stagingkeys.pub$"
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
# A fresh key per environment, in the form the in-tree files have (a key block, an empty line).
foreach(env dev staging prod)
  execute_process(COMMAND openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048
                  COMMAND openssl pkey -pubout OUTPUT_VARIABLE pem ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(WRITE ${provider}/${env}keys.pub "${pem}\n")
endforeach()
file(READ ${provider}/prodkeys.pub own)
file(READ ${IN_TREE_DIR}/devkeys.pub dev)
file(COPY ${IN_TREE_DIR}/devkeys.pub DESTINATION ${copied})
file(MAKE_DIRECTORY ${reexported})
execute_process(COMMAND openssl pkey -pubin -in ${IN_TREE_DIR}/devkeys.pub -out ${reexported}/devkeys.pub
                COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" "\r\n" dev_crlf "${dev}")
file(WRITE ${crlf}/devkeys.pub "${dev_crlf}")
file(WRITE ${newline}/devkeys.pub "${dev}\n")
file(WRITE ${joined}/devkeys.pub "${own}${dev}")
string(REPLACE "PUBLIC KEY" "SIGNING KEY" dev_relabelled "${dev}")
file(WRITE ${relabelled}/prodkeys.pub "${dev_relabelled}")
file(WRITE ${nested}/devkeys.pub "-----BEGIN NOTE-----\nnot base64\n\n${dev}-----END NOTE-----\n")
file(WRITE ${bracketed}/devkeys.pub "[\\\n\n${dev}]\n")
file(MAKE_DIRECTORY ${nul})
execute_process(COMMAND sh -c "printf '\\000\\n\\n' && cat \"$0\"" ${IN_TREE_DIR}/devkeys.pub
                OUTPUT_FILE ${nul}/devkeys.pub COMMAND_ERROR_IS_FATAL ANY)
file(WRITE ${not_a_key}/stagingkeys.pub "${own}-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n")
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
