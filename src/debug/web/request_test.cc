/*
 * Exercises NewRequest directly, without a server: the order of form values, which bodies count as
 * forms, and parse failures.
 */
#include "debug/web/request.h"

#include <gtest/gtest.h>

namespace debug::web {
namespace {

cloud::platform::http::Header FormHeader() {
  cloud::platform::http::Header h;
  // The charset parameter makes the test cover a media type that has to be cut at the ";".
  h.Set("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
  return h;
}

TEST(NewRequest, PostedValuesComeBeforeTheQuerys) {
  base::Result<Request> r = NewRequest("POST", "/flagz?flag=q&x=%3C", FormHeader(), "flag=b+ody&y=1", "127.0.0.1:5");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->url.path, "/flagz");
  EXPECT_EQ(r->FormValue("flag"), "b ody");
  // The body's "b+ody" decodes to "b ody" and precedes the query's "q"; both values are kept under
  // the one key.
  EXPECT_EQ(r->form.map().at("flag"), (std::vector<std::string>{"b ody", "q"}));
  EXPECT_EQ(r->FormValue("x"), "<");
  EXPECT_EQ(r->FormValue("y"), "1");
  EXPECT_EQ(r->remote_addr, "127.0.0.1:5");
}

TEST(NewRequest, ABodyOfAnotherTypeIsNoForm) {
  base::Result<Request> r = NewRequest("POST", "/x", {}, "a=1", "127.0.0.1:5");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->form.Has("a"));
}

TEST(NewRequest, BadTargetsAndFormsFailWithTheParsersError) {
  EXPECT_FALSE(NewRequest("GET", "relative", {}, "", ""));
  base::Result<Request> query = NewRequest("GET", "/x?a=%zz", {}, "", "");
  ASSERT_FALSE(query);
  EXPECT_NE(query.error().message().find("invalid URL escape"), std::string::npos) << query.error().message();
  // The form type matters here: with another type the body would not be parsed and the request
  // would succeed.
  EXPECT_FALSE(NewRequest("POST", "/x", FormHeader(), "a=1;b=2", ""));
}

}  // namespace
}  // namespace debug::web
