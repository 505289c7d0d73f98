# Google Benchmark: the static library (cheap to build), without its own tests, versioned as
# Debian's build does (the tree has no git history to read it from). A static library's users
# on Windows need BENCHMARK_STATIC_DEFINE, which its CMake target sets and its pkg-config
# module leaves out, with the shell library it calls.
build_package() {
  cmake_package . -DGIT_VERSION=1.7.1 -DBENCHMARK_ENABLE_TESTING=OFF \
    -DBENCHMARK_ENABLE_GTEST_TESTS=OFF -DBENCHMARK_ENABLE_WERROR=OFF \
    -DBENCHMARK_INSTALL_DOCS=OFF -DBENCHMARK_ENABLE_LTO=OFF
  sed -i -e 's/^Cflags: .*/& -DBENCHMARK_STATIC_DEFINE/' -e 's/^Libs.private: .*/& -lshlwapi/' \
    "$PREFIX/lib/pkgconfig/benchmark.pc"
}
