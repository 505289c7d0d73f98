# Third-party libraries of the Windows build: all static archives from the prefix that
# scripts/windows-deps builds (the toolchain file, cmake/mingw-w64-x86_64.cmake, points every
# search there), so that each executable links into one file that runs with nothing beside it.
# The prefix's pkg-config modules carry what a static link needs (private requirements and the
# Windows system libraries) in their public fields. What the Linux build links in its own ways
# has no counterpart here: the tool's start-up layout (static RESCAN group, libcurl opened on
# first use) is the ELF loader's concern; libcurl and ISA-L are linked like any other library
# (the Windows files of cloud/platform/curlload and base/crc32c expect that); the software-TPM
# stack (TSS2) serves only the Linux test kits.
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(ZLIB REQUIRED)
if(BUILD_TESTING)
  find_package(GTest REQUIRED)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()
if(BUILD_BENCHMARKS AND NOT FUZZ)
  find_package(benchmark REQUIRED)
endif()
# protoc and grpc_cpp_plugin are the host's (the toolchain file searches programs there).
find_package(Protobuf REQUIRED)
set_property(TARGET protobuf::libprotobuf APPEND PROPERTY INTERFACE_LINK_LIBRARIES ZLIB::ZLIB Threads::Threads)
pkg_check_modules(GRPCPP REQUIRED IMPORTED_TARGET grpc++)
find_program(GRPC_CPP_PLUGIN grpc_cpp_plugin REQUIRED)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(LIBCURL REQUIRED IMPORTED_TARGET libcurl)
find_package(nlohmann_json 3 REQUIRED)
pkg_check_modules(SNAPPY REQUIRED IMPORTED_TARGET snappy)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
# ISA-L's CRC-32C (base/crc32c). On Linux `isal` names the system's shared library.
pkg_check_modules(ISAL REQUIRED IMPORTED_TARGET GLOBAL libisal)
add_library(isal ALIAS PkgConfig::ISAL)

set(HALVANE_FAST_STARTUP_AVAILABLE OFF)
