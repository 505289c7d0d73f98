# zlib: its own configure script, static only.
build_package() {
  CHOST=$HOST CFLAGS="$OPTIMIZE" ./configure --static --prefix="$PREFIX"
  make -j "$JOBS" libz.a
  make install
}
