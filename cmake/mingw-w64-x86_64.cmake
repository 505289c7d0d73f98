# Cross-builds for 64-bit Windows with Debian's mingw-w64 (POSIX thread model, so std::thread and
# std::mutex work) against the static libraries that scripts/windows-deps builds into a prefix:
#   cmake -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DFERROVAULT_WINDOWS_PREFIX="$(scripts/windows-deps | tail -1)" ...
# (or FERROVAULT_WINDOWS_PREFIX in the environment). Libraries, headers, CMake packages and
# pkg-config modules come from that prefix only; programs (protoc, grpc_cpp_plugin) from the host.
# Executables link with -static, so one .exe runs with nothing beside it, and run under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_mingw}-windres)
set(CMAKE_AR ${_mingw}-ar CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${_mingw}-ranlib CACHE FILEPATH "Archive indexer")

if(NOT FERROVAULT_WINDOWS_PREFIX)
  set(FERROVAULT_WINDOWS_PREFIX "$ENV{FERROVAULT_WINDOWS_PREFIX}")
endif()
if(NOT FERROVAULT_WINDOWS_PREFIX)
  message(FATAL_ERROR "Set FERROVAULT_WINDOWS_PREFIX to the Windows library prefix "
                      "(the last line scripts/windows-deps prints)")
endif()
set(FERROVAULT_WINDOWS_PREFIX "${FERROVAULT_WINDOWS_PREFIX}" CACHE PATH "Prefix of the Windows libraries")
# try_compile projects read this file again and need the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES FERROVAULT_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH "${FERROVAULT_WINDOWS_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The prefix holds static archives only; never pick an import library of the mingw sysroot.
# CMake's find modules then also add the Windows libraries a static OpenSSL needs.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(ZLIB_USE_STATIC_LIBS TRUE)
set(Protobuf_USE_STATIC_LIBS TRUE)

# The host's pkg-config, reading the prefix's modules and nothing else.
set(ENV{PKG_CONFIG_LIBDIR} "${FERROVAULT_WINDOWS_PREFIX}/lib/pkgconfig:${FERROVAULT_WINDOWS_PREFIX}/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(FERROVAULT_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH
             DOC "wine, which runs the Windows test programs")
if(FERROVAULT_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${FERROVAULT_WINE}")
endif()
