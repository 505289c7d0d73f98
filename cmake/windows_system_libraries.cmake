# The system libraries of a Windows program, from the system folder alone. Windows resolves a
# program's imports before its first instruction, searching the program's own folder first: a
# bcrypt.dll downloaded beside the tool would run inside it before any check. Only the known DLLs
# (the list below) are exempt, since the loader maps those from the system folder by name. So:
#
#  - The other system libraries the program imports (HALVANE_DELAY_LOADED_LIBRARIES) are
#    delay-loaded: their import libraries are replaced, for the program's link, with delay-load
#    libraries that dlltool makes from mingw-w64's own, whose calls go through mingw-w64's
#    __delayLoadHelper2 on first use. Its notification hook, in base/os/library_search_windows.cc,
#    loads each from the system folder and narrows the process's search (SetDefaultDllDirectories)
#    for what that library loads in turn.
#  - After the link, the program's import table is checked to name known DLLs only, so a library
#    that brings a new system import fails the build until it is listed here.
#
# (A load-configuration directory with DependentLoadFlags = LOAD_LIBRARY_SEARCH_SYSTEM32 would ask
# the same of Windows 10 1607 and later for static imports; but mingw-w64 10 provides no
# _load_config_used, neither binutils 2.40's ld nor lld 14 fills the directory from one of the
# program's own, and wine ignores the flags, so no test here could show it.)
#
#   halvane_system_libraries_only(<target>)    no-op outside Windows
include_guard(GLOBAL)

set(HALVANE_DELAY_LOADED_LIBRARIES bcrypt crypt32 dbghelp iphlpapi userenv)
# Windows' known DLLs (HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\KnownDLLs), with
# ntdll, which every process has mapped before its imports.
set(HALVANE_KNOWN_DLLS
    advapi32 clbcatq combase comdlg32 coml2 difxapi gdi32 gdiplus imagehlp imm32 kernel32 msctf
    msvcrt normaliz nsi ntdll ole32 oleaut32 psapi rpcrt4 sechost setupapi shcore shell32 shlwapi
    user32 wldap32 ws2_32)

function(halvane_system_libraries_only target)
  if(NOT WIN32)
    return()
  endif()
  set(dir ${PROJECT_BINARY_DIR}/delay-load)
  if(NOT TARGET halvane_delay_load_libraries)
    set(outputs)
    foreach(library IN LISTS HALVANE_DELAY_LOADED_LIBRARIES)
      execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=lib${library}.a
                      OUTPUT_VARIABLE import OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(NOT IS_ABSOLUTE "${import}")
        message(FATAL_ERROR "mingw-w64 has no import library for ${library}.dll")
      endif()
      set(output ${dir}/lib${library}.a)
      add_custom_command(OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DDLLTOOL=${CMAKE_DLLTOOL} -DIMPORT=${import}
                -DLIBRARY=${library}.dll -DOUTPUT=${output} -P ${PROJECT_SOURCE_DIR}/cmake/delay_load_library.cmake
        DEPENDS ${import} ${PROJECT_SOURCE_DIR}/cmake/delay_load_library.cmake
        COMMENT "Delay-load library of ${library}.dll")
      list(APPEND outputs ${output})
    endforeach()
    add_custom_target(halvane_delay_load_libraries DEPENDS ${outputs})
  endif()
  add_dependencies(${target} halvane_delay_load_libraries)
  # Searched before the compiler's own folders, so every -l<library> of the link finds these.
  target_link_directories(${target} PRIVATE ${dir})
  target_link_libraries(${target} PRIVATE base_os_library_search)
  target_link_options(${target} PRIVATE -Wl,--undefined=__pfnDliNotifyHook2)
  list(JOIN HALVANE_KNOWN_DLLS "," known)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DPROGRAM=$<TARGET_FILE:${target}> -DKNOWN=${known}
            -P ${PROJECT_SOURCE_DIR}/cmake/check_system_imports.cmake
    VERBATIM)
endfunction()
