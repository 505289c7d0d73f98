# The wine session the Windows build's tests run in (cmake/windows_tests.cmake):
#   cmake -DSTEP=start -DWINE_DIR=<dir> -DWINE=<wine64> -DWINESERVER=<wineserver> -P wine_session.cmake
#     makes the build's wine prefix once (its first start takes about a quarter of a minute;
#     TEMP and TMP of its user come from HALVANE_WINE_TEMP, which <dir>/env sets for each
#     program) and starts its wine server, which stays up while the tests start programs and for
#     two minutes after the last one ends, so that every program joins one running session
#     rather than starting one of its own.
#   cmake -DSTEP=stop ... -P wine_session.cmake
#     ends the server and every wine process of the prefix, and waits until they are gone.
# wine's own files (the server's socket, the session's temporary files) stay in <dir>, never in
# the tests' temporary folder.
set(env ${WINE_DIR}/env)
set(ENV{TMPDIR} ${WINE_DIR}/session-temp)
file(MAKE_DIRECTORY ${WINE_DIR}/tmp ${WINE_DIR}/session-temp)

# Runs a command through <dir>/env, its output kept from ctest (the server and the session's
# processes outlive the command and would hold ctest's pipes open).
function(run)
  execute_process(COMMAND ${env} ${ARGN} RESULT_VARIABLE status
                  INPUT_FILE /dev/null OUTPUT_FILE ${WINE_DIR}/session.log ERROR_FILE ${WINE_DIR}/session.log)
  if(NOT status EQUAL 0)
    file(READ ${WINE_DIR}/session.log log)
    message(FATAL_ERROR "${ARGN} failed (${status}):\n${log}")
  endif()
endfunction()

if(STEP STREQUAL "start")
  set(ready ${WINE_DIR}/prefix/halvane-ready)
  if(NOT EXISTS ${ready})
    file(REMOVE_RECURSE ${WINE_DIR}/prefix)
    # No Mono or Gecko: nothing here runs .NET code or renders HTML.
    set(ENV{WINEDLLOVERRIDES} "mscoree=d;mshtml=d")
    run(${WINE} wineboot --init)
    foreach(name TEMP TMP)
      run(${WINE} reg add "HKCU\\Environment" /v ${name} /t REG_EXPAND_SZ /d "%HALVANE_WINE_TEMP%" /f)
    endforeach()
    run(${WINESERVER} -w)
    unset(ENV{WINEDLLOVERRIDES})
    file(TOUCH ${ready})
  endif()
  # What an interrupted run left of the session ends first (-k fails when nothing runs).
  execute_process(COMMAND ${env} ${WINESERVER} -k OUTPUT_QUIET ERROR_QUIET)
  run(${WINESERVER} -w)
  run(${WINESERVER} -p120)
  run(${WINE} wineboot)
elseif(STEP STREQUAL "stop")
  # -k fails when no server runs, which is what it is to bring about.
  execute_process(COMMAND ${env} ${WINESERVER} -k OUTPUT_QUIET ERROR_QUIET)
  run(${WINESERVER} -w)
else()
  message(FATAL_ERROR "wine_session.cmake: STEP must be start or stop")
endif()
