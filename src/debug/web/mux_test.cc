/*
 * Sends requests through a real loopback server to a table of overlapping patterns, with pages
 * that name themselves so the body shows which one was chosen.
 */
#include "debug/web/mux.h"

#include <gtest/gtest.h>

#include "debug/web/testing/loopback_pages.h"

namespace debug::web {
namespace {

// A page that answers its own name, the path and the value of "q".
Handler NamedPage(std::string name) {
  return [name](ResponseWriter& w, const Request& r) {
    w.Header().Set("Content-Type", kTextContentType);
    (void)w.Write(name + " " + r.url.path + " " + r.FormValue("q") + " " + r.remote_addr.substr(0, 10));
  };
}

TEST(Mux, ServesTheLongestMatchingPatternOverLoopback) {
  Mux mux;
  mux.Handle("/a", NamedPage("exact"));
  mux.Handle("/a/", NamedPage("tree"));
  mux.Handle("/a/b/", NamedPage("deeper"));
  // Declared after mux, so the server that refers to mux is destroyed first.
  testing::LoopbackPages pages(mux);
  // Two spaces before the address mean that "q" was absent. The "%zz" target gets its 400 while
  // the request is being built, before the mux sees it.
  const struct {
    std::string target;
    int status;
    std::string body;
  } cases[] = {
      {"/a?q=1", 200, "exact /a 1 127.0.0.1:"},
      {"/a/", 200, "tree /a/  127.0.0.1:"},
      {"/a/x/y", 200, "tree /a/x/y  127.0.0.1:"},
      {"/a/b/c?q=%3Cx%3E", 200, "deeper /a/b/c <x> 127.0.0.1:"},
      {"/a/b", 200, "tree /a/b  127.0.0.1:"},
      {"/ab", 404, "404 page not found\n"},
      {"/", 404, "404 page not found\n"},
      {"/a?q=%zz", 400, "invalid URL escape \"%zz\"\n"},
  };
  for (const auto& c : cases) {
    testing::FetchedPage page = pages.Get(c.target);
    EXPECT_EQ(page.status, c.status) << c.target;
    EXPECT_EQ(page.body, c.body) << c.target;
  }
  cloud::platform::url::Values form;
  form.Set("q", "posted");
  // Both the body and the query carry "q"; FormValue gives the first value, which is the posted
  // one.
  EXPECT_EQ(pages.PostForm("/a?q=query", form).body, "exact /a posted 127.0.0.1:");
  EXPECT_EQ(mux.Patterns(), (std::vector<std::string>{"/a", "/a/", "/a/b/"}));
}

TEST(MuxDeathTest, ASecondRegistrationOfAPatternPanics) {
  Mux mux;
  mux.Handle("/x", NamedPage("one"));
  // The statement runs in a child process, so this process's table is unchanged.
  EXPECT_DEATH(mux.Handle("/x", NamedPage("two")), "panic: http: multiple registrations for /x");
  EXPECT_DEATH(mux.Handle("x", NamedPage("two")), "panic: http: invalid pattern");
}

}  // namespace
}  // namespace debug::web
