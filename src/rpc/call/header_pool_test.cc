#include "rpc/call/header_pool.h"

#include <string>

#include <gtest/gtest.h>

namespace rpc {
namespace {

// A header handed back must not lend anything of its last use to the next call or frame.
TEST(HeaderPool, ARequestHeaderComesBackEmpty) {
  struct Case {
    std::string name;
    std::size_t payloadBytes;  // of the request extensions' text, to pass the kept size or not
  } cases[] = {{"small, kept", 10}, {"large, freed", 64 * 1024}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RequestHeaderPtr used = newRequestHeader();
    used->set_type(RPC_Request::REQUEST);
    used->set_id(7);
    used->set_method("/Service.Method");
    used->set_deadline(2.5);
    used->set_criticality(2);
    used->mutable_traced_info()->set_parent_span_id(9);
    used->mutable_privacy_context();
    used->set_encrypted_extensions(std::string(c.payloadBytes, 'x'));
    const RPC_Request* address = used.get();
    used.reset();

    RequestHeaderPtr next = newRequestHeader();
    if (c.payloadBytes < 1024) {
      EXPECT_EQ(next.get(), address);  // reused
    }
    EXPECT_EQ(next->ByteSizeLong(), 0u);
    EXPECT_FALSE(next->has_method());
    EXPECT_FALSE(next->has_deadline());
    EXPECT_FALSE(next->has_traced_info());
    EXPECT_FALSE(next->has_privacy_context());
    EXPECT_EQ(next->criticality(), RPC_Request().criticality());
  }
}

TEST(HeaderPool, AResponseHeaderComesBackEmpty) {
  ResponseHeaderPtr used = newResponseHeader();
  used->set_id(3);
  used->set_status(5);
  used->set_error_detail("bad");
  used->mutable_response_extensions();
  used.reset();
  ResponseHeaderPtr next = newResponseHeader();
  EXPECT_EQ(next->ByteSizeLong(), 0u);
  EXPECT_FALSE(next->has_response_extensions());
  EXPECT_FALSE(next->has_status());
}

// A call's header may still be made as a plain owning pointer; it joins the pool when it goes.
TEST(HeaderPool, APlainHeaderMovesIntoAPooledPointer) {
  RequestHeaderPtr header = std::make_unique<RPC_Request>();
  header->set_method("/S.M");
  const RPC_Request* address = header.get();
  header.reset();
  EXPECT_EQ(newRequestHeader().get(), address);
}

}  // namespace
}  // namespace rpc
