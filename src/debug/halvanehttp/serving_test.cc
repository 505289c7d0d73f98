/*
 * Checks the prepared values with the task handle set and unset, and the error page for escaping
 * and well-formed HTML. The tests call PrepareServingValues() and not Serving(), whose values are
 * made once and would keep the environment of the first call.
 */
#include "debug/halvanehttp/serving.h"

#include <gtest/gtest.h>

#include "cloud/testing/scoped_env.h"
#include "debug/web/testing/loopback_pages.h"

namespace debug::halvanehttp {
namespace {

using cloud::testing::ScopedEnv;

TEST(ServingValues, CarryTheClusterIdentityAndTheFixedHeaders) {
  {
    // The second field of the handle must come out as the job, "web", and the third as the user,
    // "alice".
    ScopedEnv task("OSTREL_TASK_HANDLE", "3.web.alice.99");
    ServingValues v = PrepareServingValues();
    EXPECT_EQ(v.env_header_value, "ENV=ostrel,ENV_DEBUG=ostrel_user:alice;ostrel_job:web");
    EXPECT_EQ(v.security_headers, (std::vector<std::pair<std::string, std::string>>{
                                      {"X-Content-Type-Options", "nosniff"},
                                      {"X-XSS-Protection", "0"},
                                      {"X-Frame-Options", "SAMEORIGIN"}}));
    EXPECT_EQ(v.security_signals_header, "X-Halvane-Security-Signals");
  }
  // The variable is removed here, not emptied; the labels stay in the value with nothing after the
  // colons.
  ScopedEnv no_task("OSTREL_TASK_HANDLE", std::nullopt);
  EXPECT_EQ(PrepareServingValues().env_header_value, "ENV=ostrel,ENV_DEBUG=ostrel_user:;ostrel_job:");
}

TEST(PrettyErrorPage, ShowsTheCodeAndTextsEscapedAsWellFormedHTML) {
  web::HtmlWriter out;
  // Execute returns an Error, false on success. The temporary values live until the whole
  // expression ends, so the template is still there while it runs.
  ASSERT_FALSE(PrepareServingValues().pretty.Execute(
      out, PrettyError{.ResponseCode = 404,
                       .ResponseString = "Not Found",
                       .ResponseText = "The page /<x> was not found.",
                       .ExtraErrorMessage = "Try \"/helpz\"."}));
  const std::string& page = out.str();
  EXPECT_EQ(web::testing::HtmlProblems(page), "");
  EXPECT_NE(page.find("<title>Error 404 (Not Found)!!1</title>"), std::string::npos) << page;
  EXPECT_NE(page.find("<b>404.</b> <ins>That’s an error.</ins>"), std::string::npos) << page;
  // Both texts must arrive escaped and joined by one space, while the fixed markup after them
  // stays as it is.
  EXPECT_NE(page.find("The page /&lt;x&gt; was not found. Try &#34;/helpz&#34;. <ins>That’s all we know.</ins>"),
            std::string::npos)
      << page;
}

TEST(PrettyErrorPageDeathTest, ATemplateThatCannotBeBuiltPanics) {
  EXPECT_DEATH(PrepareServingValues([]() -> base::Result<web::Template<PrettyError>> {
                 return base::Fail(base::Error("pretty: bad"));
               }),
               "panic: pretty: bad");
}

}  // namespace
}  // namespace debug::halvanehttp
