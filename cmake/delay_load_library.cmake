# Makes the delay-load library OUTPUT for LIBRARY (bcrypt.dll) from mingw-w64's import library
# IMPORT: the functions it exports are the import library's code symbols (each import's thunk),
# written as a module-definition file for dlltool. Data exports, which cannot be delay-loaded,
# have no thunk and are left out, so a program that imports one fails to link.
#   cmake -DNM=... -DDLLTOOL=... -DIMPORT=... -DLIBRARY=... -DOUTPUT=... -P delay_load_library.cmake
cmake_policy(VERSION 3.25)
execute_process(COMMAND ${NM} --defined-only ${IMPORT} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} ${IMPORT} failed")
endif()
string(REGEX MATCHALL "[0-9a-f]+ T [^\n]+" thunks "${symbols}")
set(exports)
foreach(thunk IN LISTS thunks)
  string(REGEX REPLACE "^[0-9a-f]+ T " "" name "${thunk}")
  list(APPEND exports "${name}")
endforeach()
list(REMOVE_DUPLICATES exports)
list(SORT exports)
if(NOT exports)
  message(FATAL_ERROR "${IMPORT} exports no function")
endif()
list(JOIN exports "\n  " lines)
get_filename_component(dir ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${dir})
file(WRITE ${OUTPUT}.def "LIBRARY ${LIBRARY}\nEXPORTS\n  ${lines}\n")
execute_process(COMMAND ${DLLTOOL} --output-delaylib ${OUTPUT} -d ${OUTPUT}.def -D ${LIBRARY} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${DLLTOOL} could not make ${OUTPUT}")
endif()
