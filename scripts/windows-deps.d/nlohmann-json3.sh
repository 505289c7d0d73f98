# JSON for Modern C++: headers with its CMake package and pkg-config module.
build_package() {
  cmake_package . -DJSON_BuildTests=OFF -DJSON_Install=ON
}
