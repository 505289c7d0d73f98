# Shared by the package recipes (sourced with PREFIX, JOBS, TOOLCHAIN and RECIPE set): the cross
# tools, the common ways a package builds and installs, and the final clean-up of the prefix.
# Every recipe defines build_package, run in the package's unpacked source tree.
set -euo pipefail

HOST=x86_64-w64-mingw32
export CC=$HOST-gcc-posix CXX=$HOST-g++-posix AR=$HOST-ar RANLIB=$HOST-ranlib RC=$HOST-windres
export PKG_CONFIG_LIBDIR="$PREFIX/lib/pkgconfig:$PREFIX/share/pkgconfig" PKG_CONFIG_PATH= PKG_CONFIG_SYSROOT_DIR=
# Optimised as Debian builds its libraries (-O2), without debug information.
OPTIMIZE="-O2 -DNDEBUG"

# Configures the CMake project in SOURCE_DIR into _build, for static libraries in the prefix.
cmake_configure() {
  local source_dir=$1
  shift
  cmake -S "$source_dir" -B _build -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DFERROVAULT_WINDOWS_PREFIX="$PREFIX" \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_INSTALL_LIBDIR=lib -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS_RELEASE="$OPTIMIZE" -DCMAKE_CXX_FLAGS_RELEASE="$OPTIMIZE" \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF "$@"
}

# Configures, builds and installs the CMake project in SOURCE_DIR as static libraries.
cmake_package() {
  cmake_configure "$@"
  cmake --build _build -j "$JOBS"
  cmake --install _build
}

# Writes the pkg-config module NAME (lib/pkgconfig/NAME.pc) from the fields given on stdin.
write_pc() {
  mkdir -p "$PREFIX/lib/pkgconfig"
  {
    printf 'prefix=%s\nlibdir=${prefix}/lib\nincludedir=${prefix}/include\n\n' "$PREFIX"
    cat
  } >"$PREFIX/lib/pkgconfig/$1.pc"
}

# In a prefix of static archives a module's private requirements and libraries are needed by
# every link, and pkg-config without --static (as CMake's imported targets use it) leaves them
# out: move them into the public fields.
pc_make_static() {
  awk '
    /^Requires\.private:/ { sub(/^Requires\.private:[ \t]*/, ""); if ($0 != "") requires = requires (requires == "" ? "" : ", ") $0; next }
    /^Requires:/          { sub(/^Requires:[ \t]*/, "");         if ($0 != "") requires = ($0) (requires == "" ? "" : ", " requires); next }
    /^Libs\.private:/     { sub(/^Libs\.private:[ \t]*/, "");     libs_private = libs_private " " $0; next }
    /^Libs:/              { sub(/^Libs:[ \t]*/, "");             libs = $0; next }
    { print }
    END {
      if (requires != "") print "Requires: " requires
      print "Libs: " libs libs_private
    }' "$1" >"$1.new"
  mv "$1.new" "$1"
}

# Leaves static archives, headers and the CMake and pkg-config files, each path naming
# FINAL_PREFIX, where the prefix is moved once complete.
finish_prefix() {
  rm -rf "$PREFIX/bin" "$PREFIX/share/man" "$PREFIX/share/doc" "$PREFIX/share/info"
  find "$PREFIX" \( -name '*.dll' -o -name '*.dll.a' -o -name '*.la' -o -name '*.exe' \) -delete
  local pc file
  for pc in "$PREFIX"/lib/pkgconfig/*.pc "$PREFIX"/share/pkgconfig/*.pc; do
    [ -e "$pc" ] && pc_make_static "$pc"
  done
  { grep -rlIF "$PREFIX" "$PREFIX" || true; } | while read -r file; do
    sed -i "s|$PREFIX|$FINAL_PREFIX|g" "$file"
  done
  if grep -rlF "$PREFIX" "$PREFIX"; then
    echo "these files still name the build folder $PREFIX" >&2
    return 1
  fi
  # The compilers map the build's folder to /windows-deps; a library that still names it (a
  # package that compiles past them) would carry the folder into every program it links.
  if grep -rlaF "${PREFIX%/prefix}" "$PREFIX/lib"; then
    echo "these libraries name the build folder ${PREFIX%/prefix}" >&2
    return 1
  fi
}
