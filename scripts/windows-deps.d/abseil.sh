# Abseil: static libraries, in C++17 as Debian builds them (Debian's patches fix its options to
# Abseil's own types and its inline namespace, so the Windows and Linux builds share one API).
# Its pkg-config modules and CMake targets name Windows' system libraries in quotes ("bcrypt"),
# and Debian's patch wraps -latomic in --push-state/--pop-state, which pkg-config's removal of
# repeated flags unbalances once several modules are linked: both become plain library names,
# and they follow the module's own archive, as a static link needs.
build_package() {
  cmake_package . -DCMAKE_CXX_STANDARD=17 -DABSL_PROPAGATE_CXX_STD=ON -DABSL_BUILD_TESTING=OFF
  sed -i -E -e 's/-Wl,--push-state,--as-needed -latomic -Wl,--pop-state/-latomic/g' \
    -e 's/"([A-Za-z0-9_]+)"/-l\1/g' \
    -e 's/^(Libs: -L\$\{libdir\}) (.*) (-labsl_[a-z0-9_]+) *$/\1 \3 \2/' "$PREFIX"/lib/pkgconfig/absl_*.pc
  sed -i -E -e 's/-Wl,--push-state,--as-needed;((\\\$<LINK_ONLY:)?-latomic>?);-Wl,--pop-state/\1/g' \
    -e 's/\\"([A-Za-z0-9_]+)\\"/\1/g' "$PREFIX"/lib/cmake/absl/abslTargets.cmake
}
