# libcurl: static, HTTP and HTTPS only, with OpenSSL for TLS, nghttp2 for HTTP/2 and zlib for
# gzip, Windows' threaded resolver and no other optional library (no LDAP, SSH, IDN, PSL,
# brotli or zstd, no SSPI). No CA bundle is compiled in: callers name theirs. Its search for
# nghttp2 does not pass on the define a static nghttp2 needs. Its CMake build's
# pkg-config module lists the compiler's own runtime libraries and the dependencies' archives
# by their paths in the build prefix, and leaves out CURL_STATICLIB, which a static libcurl's
# users need on Windows: its Libs and Cflags are written anew.
build_package() {
  cmake_package . -DBUILD_CURL_EXE=OFF -DHTTP_ONLY=ON -DENABLE_MANUAL=OFF \
    -DCURL_USE_OPENSSL=ON -DCURL_USE_SCHANNEL=OFF -DCURL_WINDOWS_SSPI=OFF -DUSE_NGHTTP2=ON \
    -DCURL_ZLIB=ON -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF \
    -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DCURL_USE_LIBPSL=OFF -DCURL_DISABLE_LDAP=ON \
    -DCURL_DISABLE_LDAPS=ON -DCURL_USE_GSSAPI=OFF -DENABLE_ARES=OFF -DENABLE_THREADED_RESOLVER=ON \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DOPENSSL_USE_STATIC_LIBS=ON \
    -DCMAKE_C_FLAGS=-DNGHTTP2_STATICLIB
  sed -i -e '/^Libs.private:/d' \
    -e 's/^Libs: .*/Requires.private: libssl, libcrypto, libnghttp2, zlib\nLibs: -L${libdir} -lcurl\nLibs.private: -lws2_32 -lwinmm -lcrypt32 -lbcrypt -ladvapi32/' \
    -e 's/^Cflags: .*/Cflags: -I${includedir} -DCURL_STATICLIB/' "$PREFIX/lib/pkgconfig/libcurl.pc"
}
