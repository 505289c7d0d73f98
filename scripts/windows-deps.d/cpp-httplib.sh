# cpp-httplib in its header-only form. Debian's package compiles it into a library with
# OpenSSL, zlib and brotli support and poll(); the pkg-config module written here turns on the
# same for every user of the header, which links the same libraries and Windows' sockets and
# certificate store.
build_package() {
  mkdir -p "$PREFIX/include"
  cp httplib.h "$PREFIX/include/"
  write_pc cpp-httplib <<PC
Name: cpp-httplib
Description: A C++ HTTP/HTTPS server and client library
Version: 0.11.4
Requires: openssl >= 1.1.1, zlib, libbrotlicommon, libbrotlidec, libbrotlienc
Libs: -pthread -lws2_32 -lcrypt32
Cflags: -I\${includedir} -DCPPHTTPLIB_OPENSSL_SUPPORT -DCPPHTTPLIB_ZLIB_SUPPORT -DCPPHTTPLIB_BROTLI_SUPPORT -DCPPHTTPLIB_USE_POLL
PC
}
