// Test support: a page table served by a real HTTP server on 127.0.0.1, its pages fetched with
// the platform HTTP client, and the check that a page is well-formed HTML.
//
//   debug::web::Mux mux;
//   mux.Handle("/varz", ...);
//   debug::web::testing::LoopbackPages pages(mux);
//   auto page = pages.Get("/varz?var=x");
//   EXPECT_EQ(page.status, 200);
//   EXPECT_EQ(debug::web::testing::HtmlProblems(page.body), "");
//
// Each request the server receives becomes a Request (remote address "127.0.0.1:<client
// port>"); one that does not parse is answered 400 with the parser's error. The pages run on
// the server's threads; Get and PostForm may be called from any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "cloud/platform/http/client.h"
#include "cloud/platform/http/header.h"
#include "cloud/platform/url/url.h"
#include "cloud/testing/loopback_server.h"
#include "debug/web/mux.h"

namespace debug::web::testing {

// Makes `server` answer every request with the page of `mux`.
// REQUIRES: `mux` outlives the server's use of it.
void ServeMux(cloud::testing::LoopbackServer& server, const Mux& mux);

// A page as the client received it.
struct FetchedPage {
  int status = 0;
  cloud::platform::http::Header header;
  std::string body;
};

class LoopbackPages {
 public:
  // REQUIRES: `mux` outlives this object.
  explicit LoopbackPages(const Mux& mux);

  // A GET of `path_and_query` ("/requestz?b=2"). A request the client could not make fails
  // the calling test and gives status 0.
  FetchedPage Get(std::string_view path_and_query) const;
  // The same GET with these header fields.
  FetchedPage Get(std::string_view path_and_query, const cloud::platform::http::Header& header) const;
  // A POST of `form` as a browser sends it (application/x-www-form-urlencoded).
  FetchedPage PostForm(std::string_view path_and_query, const cloud::platform::url::Values& form) const;

  cloud::testing::LoopbackServer& server() { return server_; }

 private:
  cloud::testing::LoopbackServer server_;
  cloud::platform::http::Client client_;
};

// What `xmllint --html --noout` says of `html`: "" when it is well-formed HTML.
std::string HtmlProblems(std::string_view html);

}  // namespace debug::web::testing
