# gRPC: its C core (gpr, grpc, upb, address_sorting) and grpc++, static, against the libraries
# built before it. Left out, being what the tool does not use: the other libraries
# (grpc_unsecure, grpc++_unsecure, grpc++_alts, grpc++_error_details and the code generators'
# support library; our patch adds the switch for them), the plugins and the tests (the Linux
# grpc_cpp_plugin generates the code), and xDS (its resolver, load balancing policies, RBAC
# filter, credentials and the Envoy protocol messages, about 40% of gRPC's sources; the
# GRPC_NO_XDS switch drops their registration), keeping the load report messages the client
# channel reads. Its pkg-config modules leave out what the static archives need besides:
# Windows' sockets and crypto libraries, and c-ares' own.
build_package() {
  # At -O1: gRPC takes half of the prefix's build time, and -O1 saves a quarter of its own; the
  # tool's calls spend their time waiting on the appliance and the network, not in gRPC's code.
  OPTIMIZE="-O1 -DNDEBUG"
  patch -p1 <"$RECIPE/grpc-other-libraries.patch"
  sed -i -E '/^add_library\((grpc|grpc\+\+)$/,/^\)$/{ /src\/core\/ext\/xds\/|lb_policy\/xds\/|resolver\/xds\/|resolver\/google_c2p\/|filters\/rbac\/|credentials\/xds\/|upb-generated\/(envoy|udpa|validate|xds\/(annotations|core|type))\/|upbdefs-generated\/|src\/cpp\/(client|server)\/xds_/d }' \
    CMakeLists.txt
  cmake_package . -DgRPC_BUILD_OTHER_LIBRARIES=OFF -DgRPC_BUILD_CODEGEN=OFF \
    -DgRPC_BUILD_TESTS=OFF -DgRPC_BUILD_CSHARP_EXT=OFF -DgRPC_INSTALL=ON \
    -DgRPC_BACKWARDS_COMPATIBILITY_MODE=OFF -DCMAKE_CXX_FLAGS=-DGRPC_NO_XDS \
    -DgRPC_ABSL_PROVIDER=package -DgRPC_CARES_PROVIDER=package -DgRPC_PROTOBUF_PROVIDER=package \
    -DgRPC_RE2_PROVIDER=package -DgRPC_SSL_PROVIDER=package -DgRPC_ZLIB_PROVIDER=package \
    -DgRPC_BUILD_GRPC_CPP_PLUGIN=OFF -DgRPC_BUILD_GRPC_CSHARP_PLUGIN=OFF \
    -DgRPC_BUILD_GRPC_NODE_PLUGIN=OFF -DgRPC_BUILD_GRPC_OBJECTIVE_C_PLUGIN=OFF \
    -DgRPC_BUILD_GRPC_PHP_PLUGIN=OFF -DgRPC_BUILD_GRPC_PYTHON_PLUGIN=OFF \
    -DgRPC_BUILD_GRPC_RUBY_PLUGIN=OFF
  echo "Libs.private: -lws2_32 -lcrypt32" >>"$PREFIX/lib/pkgconfig/gpr.pc"
  echo "Requires.private: libcares re2 zlib" >>"$PREFIX/lib/pkgconfig/grpc.pc"
}
