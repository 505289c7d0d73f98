# Snappy: static library. Debian's patch adds a second static target beside upstream's, which
# in a static-only build writes the same archive: it is taken out again. Its pkg-config module,
# which Debian's patch writes only on Unix, is written here as Debian's is.
build_package() {
  sed -i -e '/^ADD_LIBRARY(snappy-static STATIC/,/^SET_TARGET_PROPERTIES(snappy-static /d' \
    -e 's/install(TARGETS snappy snappy-static/install(TARGETS snappy/' CMakeLists.txt
  cmake_package . -DSNAPPY_BUILD_TESTS=OFF -DSNAPPY_BUILD_BENCHMARKS=OFF
  write_pc snappy <<PC
Name: Snappy
Description: A fast compression/decompression library
Version: 1.1.9
Libs: -L\${libdir} -lsnappy
Cflags: -I\${includedir}
PC
}
