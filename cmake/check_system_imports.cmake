# Fails when the Windows program PROGRAM imports, before its start, a library that is not one of
# Windows' known DLLs (KNOWN, comma-separated, lower case): the loader would look for it in the
# program's folder first (cmake/windows_system_libraries.cmake).
#   cmake -DOBJDUMP=... -DPROGRAM=... -DKNOWN=a,b,... -P check_system_imports.cmake
cmake_policy(VERSION 3.25)
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE headers RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${PROGRAM} failed")
endif()
string(REPLACE "," ";" known "${KNOWN}")
string(REGEX MATCHALL "DLL Name: [^\n]+" names "${headers}")
set(unknown)
foreach(entry IN LISTS names)
  string(REGEX REPLACE "^DLL Name: (.+)\\.[dD][lL][lL]$" "\\1" name "${entry}")
  string(TOLOWER "${name}" name)
  if(NOT name IN_LIST known)
    list(APPEND unknown ${name}.dll)
  endif()
endforeach()
if(unknown)
  list(JOIN unknown ", " unknown)
  message(FATAL_ERROR "${PROGRAM} imports ${unknown} before its start, from the program's folder first: "
                      "add it to HALVANE_DELAY_LOADED_LIBRARIES (cmake/windows_system_libraries.cmake)")
endif()
