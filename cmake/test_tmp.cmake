# The tests' temporary folder (TMPDIR of every test):
#   cmake -DSTEP=prepare -DDIR=<folder> -P test_tmp.cmake      empties and makes it
#   cmake -DSTEP=left_empty -DDIR=<folder> -P test_tmp.cmake   fails naming what the tests left
#                                                              in it, then removes it
if(STEP STREQUAL "prepare")
  file(REMOVE_RECURSE ${DIR})
  file(MAKE_DIRECTORY ${DIR})
elseif(STEP STREQUAL "left_empty")
  file(GLOB left LIST_DIRECTORIES true RELATIVE ${DIR} ${DIR}/*)
  file(REMOVE_RECURSE ${DIR})
  if(left)
    list(JOIN left "\n  " listing)
    message(FATAL_ERROR "the tests left these in their temporary folder ${DIR}:\n  ${listing}")
  endif()
else()
  message(FATAL_ERROR "test_tmp.cmake: STEP must be prepare or left_empty")
endif()
