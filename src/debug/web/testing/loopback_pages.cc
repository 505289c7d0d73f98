/*
 * Connects a Mux to a loopback HTTP server and fetches its pages with a real client. On the server
 * side a recorded request becomes a Request, the mux answers into a BufferedResponse, and that is
 * copied into the reply. On the client side the three fetching methods end in Fetched, which
 * reports failures to the running test.
 */
#include "debug/web/testing/loopback_pages.h"

#include <gtest/gtest.h>

#include <chrono>

#include "base/testutil/child.h"
#include "cloud/platform/http/body.h"
#include "cloud/platform/http/transport.h"
#include "debug/web/request.h"
#include "debug/web/response_writer.h"

namespace debug::web::testing {

namespace http = cloud::platform::http;

namespace {

http::Client DirectClient() {
  http::TransportOptions options;
  options.proxy = nullptr;
  return http::Client(std::make_shared<http::Transport>(options), std::chrono::seconds(60));
}

FetchedPage Fetched(base::Result<http::Response> resp) {
  FetchedPage page;
  EXPECT_TRUE(resp) << resp.error().message();
  // EXPECT_TRUE does not stop the function, so this return keeps the failed result from being
  // dereferenced; the page keeps status 0.
  if (!resp) return page;
  base::Result<std::string> body = http::ReadAll(*resp->body);
  EXPECT_TRUE(body) << body.error().message();
  (void)resp->body->Close();
  page.status = resp->status_code;
  page.header = resp->header;
  // A body that could not be read has already failed the test and is returned as empty, beside the
  // status and header received.
  page.body = body.value_or("");
  return page;
}

}  // namespace

void ServeMux(cloud::testing::LoopbackServer& server, const Mux& mux) {
  // Only a reference to mux is captured, so pages registered later are served too.
  server.Handle([&mux](const cloud::testing::RecordedRequest& in) {
    base::Result<Request> r =
        NewRequest(in.method, in.target, in.header, in.body, "127.0.0.1:" + std::to_string(in.client_port));
    BufferedResponse w;
    if (r) {
      mux.ServeHTTP(w, *r);
    } else {
      WriteError(w, r.error().message(), 400);
    }
    cloud::testing::Reply reply{.status = w.status(), .body = w.body()};
    for (const auto& [name, values] : w.header()) {
      // One field per value, so a name set several times is sent several times.
      for (const std::string& v : values) reply.headers.emplace_back(name, v);
    }
    return reply;
  });
}

LoopbackPages::LoopbackPages(const Mux& mux) : client_(DirectClient()) { ServeMux(server_, mux); }

FetchedPage LoopbackPages::Get(std::string_view path_and_query) const {
  return Fetched(client_.Get(base::Background(), server_.URL(path_and_query)));
}

FetchedPage LoopbackPages::Get(std::string_view path_and_query, const cloud::platform::http::Header& header) const {
  // Built by hand because the fields must be set before sending; the assignment below replaces the
  // request's whole header.
  base::Result<http::Request> req = http::NewRequest(base::Background(), "GET", server_.URL(path_and_query));
  EXPECT_TRUE(req) << req.error().message();
  if (!req) return FetchedPage{};
  req->header = header;
  return Fetched(client_.Do(*req));
}

FetchedPage LoopbackPages::PostForm(std::string_view path_and_query, const cloud::platform::url::Values& form) const {
  return Fetched(client_.PostForm(base::Background(), server_.URL(path_and_query), form));
}

std::string HtmlProblems(std::string_view html) {
  // The "-" makes xmllint read standard input, and --noout suppresses the parsed document, leaving
  // the complaints on standard error.
  base::testutil::ChildRun lint =
      base::testutil::RunChild({"xmllint", "--html", "--noout", "-"}, {}, {}, std::string(html));
  return lint.err;
}

}  // namespace debug::web::testing
