# OpenSSL: its mingw64 target, static libraries only (no programs, tests or loadable modules).
# Its configuration file, certificates, engines and modules are looked for where OpenSSL's
# Windows builds keep them, in a folder only administrators can write (Configure takes no
# Windows path for these, so make sets them).
build_package() {
  local ssl_dir="C:/Program Files/Common Files/SSL"
  ./Configure mingw64 --cross-compile-prefix= --prefix="$PREFIX" --libdir=lib \
    no-shared no-module no-tests $OPTIMIZE
  make -j "$JOBS" build_libs OPENSSLDIR="$ssl_dir" ENGINESDIR="$ssl_dir/engines-3" \
    MODULESDIR="$ssl_dir/ossl-modules"
  make install_dev
}
