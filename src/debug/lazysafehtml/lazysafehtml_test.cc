/*
 * Checks when InternalTemplate runs its builder and what its getter then gives. A builder that
 * counts its runs shows whether the build happened at once or on first use, and that it is not
 * repeated. Each test first sets or removes TEST_SRCDIR, because InternalTemplate picks its mode
 * from that variable when it is called.
 */
#include "debug/lazysafehtml/lazysafehtml.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "cloud/testing/scoped_env.h"

namespace debug::lazysafehtml {
namespace {

using cloud::testing::ScopedEnv;

struct Greeting {
  std::string name;
};

// A builder that counts its runs and fails with `error` when that is not empty.
web::TemplateBuilder<Greeting> CountingBuilder(std::atomic<int>& runs, std::string error = "") {
  // The counter is captured by reference and must outlive the getter; the error text is copied.
  return [&runs, error]() -> base::Result<web::Template<Greeting>> {
    ++runs;
    if (!error.empty()) return base::Fail(base::Error(error));
    return web::Template<Greeting>("hello", [](web::HtmlWriter& out, const Greeting& g) {
      out.Html(web::SafeHtml::Constant("<p>hello ")).Text(g.name).Html(web::SafeHtml::Constant("</p>"));
      return base::Error();
    });
  };
}

std::string Rendered(const web::Template<Greeting>& t, std::string name) {
  web::HtmlWriter out;
  // An Error converts to true when there is one, so false means the render succeeded.
  EXPECT_FALSE(t.Execute(out, Greeting{std::move(name)}));
  return out.str();
}

TEST(InternalTemplate, OutsideATestRunBuildsOnFirstUseAndShowsAFailure) {
  // A test runner may have set the variable, so it is removed for this case.
  ScopedEnv no_test("TEST_SRCDIR", std::nullopt);
  std::atomic<int> runs = 0;
  auto good = InternalTemplate(CountingBuilder(runs));
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(Rendered(good(), "<b>"), "<p>hello &lt;b&gt;</p>");
  EXPECT_EQ(Rendered(good(), "x"), "<p>hello x</p>");
  EXPECT_EQ(runs, 1);

  auto broken = InternalTemplate(CountingBuilder(runs, "unexpected \"<\" in operand"));
  EXPECT_EQ(broken().name(), "error");
  EXPECT_EQ(Rendered(broken(), "x"), "Template parse error: unexpected &#34;&lt;&#34; in operand");
}

TEST(InternalTemplateDeathTest, UnderATestRunAFailingBuildPanicsAtOnce) {
  ScopedEnv test_run("TEST_SRCDIR", "");  // exists, though empty
  std::atomic<int> runs = 0;
  auto good = InternalTemplate(CountingBuilder(runs));
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(Rendered(good(), "x"), "<p>hello x</p>");
  // The first use wraps the template already built and does not run the builder again.
  EXPECT_EQ(runs, 1);
  EXPECT_DEATH(InternalTemplate(CountingBuilder(runs, "bad template")), "panic: bad template");
}

TEST(InternalTemplate, ConcurrentFirstCallsBuildOnce) {
  ScopedEnv no_test("TEST_SRCDIR", std::nullopt);
  std::atomic<int> runs = 0;
  auto page = InternalTemplate(CountingBuilder(runs));
  // Sized up front, so the references the threads write through stay valid.
  std::vector<const web::Template<Greeting>*> seen(8);
  {
    // The jthreads join at the end of this block, before the results are read.
    std::vector<std::jthread> callers;
    for (auto& s : seen) callers.emplace_back([&page, &s] { s = &page(); });
  }
  EXPECT_EQ(runs, 1);
  for (const auto* s : seen) EXPECT_EQ(s, seen[0]);
}

}  // namespace
}  // namespace debug::lazysafehtml
