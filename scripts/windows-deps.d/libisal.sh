# ISA-L: its plain Makefile's mingw target (C with yasm for the assembly), the static library
# only, installed as Debian lays it out (isa-l.h and isa-l/*.h).
build_package() {
  make -f Makefile.unx -j "$JOBS" arch=mingw CC="$CC" AR="$AR" lib isa-l.h
  mkdir -p "$PREFIX/lib" "$PREFIX/include/isa-l"
  cp bin/isa-l.a "$PREFIX/lib/libisal.a"
  cp isa-l.h "$PREFIX/include/"
  cp include/{crc,crc64,erasure_code,gf_vect_mul,igzip_lib,mem_routines,raid,test,types}.h \
    "$PREFIX/include/isa-l/"
  write_pc libisal <<PC
Name: libisal
Description: Library for storage systems
Version: 2.30.0
Libs: -L\${libdir} -lisal
Cflags: -I\${includedir}
PC
}
