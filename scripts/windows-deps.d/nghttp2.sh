# nghttp2: the static library only, for libcurl's HTTP/2. Given both clock_gettime (which
# mingw-w64's pthreads library has) and GetTickCount64, its clock calls a function it then does
# not define: it is told to use Windows' own. Its pkg-config module leaves out the define that
# a static library's users need on Windows and the sockets library it calls.
build_package() {
  cmake_package . -DENABLE_LIB_ONLY=ON -DENABLE_STATIC_LIB=ON -DENABLE_SHARED_LIB=OFF \
    -DENABLE_DOC=OFF -DENABLE_FAILMALLOC=OFF -DWITH_LIBXML2=OFF -DWITH_JEMALLOC=OFF \
    -DHAVE_CLOCK_GETTIME=OFF
  sed -i 's/^Cflags: .*/& -DNGHTTP2_STATICLIB/' "$PREFIX/lib/pkgconfig/libnghttp2.pc"
  echo "Libs.private: -lws2_32" >>"$PREFIX/lib/pkgconfig/libnghttp2.pc"
}
