# Brotli: its CMake build always makes shared libraries and the program too; only the static
# libraries are built, and installed under the names its pkg-config modules link (-lbrotlienc
# for libbrotlienc-static.a ...).
build_package() {
  cmake_configure . -DBROTLI_DISABLE_TESTS=ON
  cmake --build _build -j "$JOBS" --target brotlicommon-static brotlidec-static brotlienc-static
  mkdir -p "$PREFIX/include" "$PREFIX/lib/pkgconfig"
  cp -r c/include/brotli "$PREFIX/include/"
  local lib
  for lib in brotlicommon brotlidec brotlienc; do
    cp "_build/lib$lib-static.a" "$PREFIX/lib/lib$lib.a"
    cp "_build/lib$lib.pc" "$PREFIX/lib/pkgconfig/"
  done
}
