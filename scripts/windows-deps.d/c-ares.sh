# c-ares: static library only. Debian's security fix names the IPv4 address size by glibc's
# INADDRSZ, which Windows' headers do not have.
build_package() {
  cmake_package . -DCARES_STATIC=ON -DCARES_SHARED=OFF -DCARES_BUILD_TOOLS=OFF \
    -DCARES_BUILD_TESTS=OFF -DCMAKE_C_FLAGS="-DINADDRSZ=4"
}
