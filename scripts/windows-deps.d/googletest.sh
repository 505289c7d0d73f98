# GoogleTest and GoogleMock: static libraries with their CMake packages and pkg-config modules.
build_package() {
  cmake_package . -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
}
