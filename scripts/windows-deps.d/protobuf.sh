# Protocol Buffers: the static runtime libraries only; the Linux protoc compiles the schemas.
# Its pkg-config module leaves out zlib, which the gzip streams use.
build_package() {
  cmake_package . -Dprotobuf_BUILD_TESTS=OFF -Dprotobuf_BUILD_PROTOC_BINARIES=OFF \
    -Dprotobuf_BUILD_LIBPROTOC=OFF -Dprotobuf_BUILD_SHARED_LIBS=OFF -Dprotobuf_WITH_ZLIB=ON
  echo "Requires.private: zlib" >>"$PREFIX/lib/pkgconfig/protobuf.pc"
}
