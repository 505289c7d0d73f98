# RE2: static library. Debian's tree leaves out the generated Unicode tables; they are made from
# the unicode-data package as Debian's build does. RE2's CMake build installs no pkg-config
# module, so it is written here as Debian's Makefile build writes it.
build_package() {
  make REBUILD_TABLES=1 re2/perl_groups.cc re2/unicode_casefold.cc re2/unicode_groups.cc
  cmake_package . -DRE2_BUILD_TESTING=OFF
  write_pc re2 <<PC
Name: re2
Description: RE2 is a fast, safe, thread-friendly regular expression engine.
Version: 0.0.0
Cflags: -pthread -I\${includedir}
Libs: -pthread -L\${libdir} -lre2
PC
}
