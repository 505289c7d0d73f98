// The Transport against real peers on loopback: a Python stdlib server that logs the wire as it
// came, cpp-httplib servers with failure modes, a silent listener, a closed port, nghttpd for
// HTTP/2, openssl s_server for client certificates, and the echo server as a proxy.
#include "cloud/platform/http/transport.h"

#include <gtest/gtest.h>

#include <any>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/env.h"
#include "base/eof.h"
#include "base/os/socket.h"
#include "base/status/errors.h"
#include "crypto/pem.h"
#include "cloud/deployment/testing/values.h"
#include "cloud/platform/http/errors.h"
#include "cloud/testing/external_peers.h"
#include "cloud/testing/local_ca.h"
#include "cloud/testing/loopback_server.h"
#include "cloud/testing/python_server.h"

namespace cloud::platform::http {
namespace {

using cloud::testing::LoopbackServer;
using cloud::testing::PythonServer;
using cloud::testing::Reply;
using cloud::testing::SilentServer;
using cloud::testing::TestCA;
using Fields = std::vector<std::pair<std::string, std::string>>;

TransportOptions Direct() {
  TransportOptions o;
  o.proxy = nullptr;
  return o;
}

TransportOptions TrustingTestCA() {
  TransportOptions o = Direct();
  o.root_cas_pem = TestCA().ca_pem;
  return o;
}

Request Get(std::string_view raw_url, base::ContextPtr ctx = nullptr) {
  return NewRequest(std::move(ctx), "GET", raw_url).value();
}

std::string ReadBody(Response& resp) {
  auto body = ReadAll(*resp.body);
  EXPECT_TRUE(body) << body.error().message();
  EXPECT_FALSE(resp.body->Close());
  return body.value_or("");
}

// A body whose length is not known ahead: the transport pumps it from a thread of its own.
class PiecesBody final : public Body {
 public:
  explicit PiecesBody(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}
  base::Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
    if (next_ == pieces_.size()) return base::Fail(base::kErrEOF);
    const std::string& p = pieces_[next_++];
    std::size_t n = std::min(buf.size(), p.size());
    std::copy_n(p.begin(), n, buf.begin());
    return n;
  }
  base::Error Close() override { return base::Error(); }

 private:
  std::vector<std::string> pieces_;
  std::size_t next_ = 0;
};

TEST(Transport, ThePeerSeesTheRawTargetAndExactlyTheHeadersSet) {
  auto peer = PythonServer::Start("echo_server.py").value();
  Transport transport(Direct());
  const std::string host = "127.0.0.1:" + std::to_string(peer->port());

  Request get = Get(peer->URL("/b/dir%2Fobj/../x/./y?q=%2F+a&k"));
  get.header.Set("x-hlvn-api-client", "hmtx/1 test");
  get.header.Add("X-Two", "a");
  get.header.Add("X-Two", "b");
  auto resp = transport.RoundTrip(get);
  ASSERT_TRUE(resp) << resp.error().message();
  EXPECT_EQ(resp->status_code, 200);
  EXPECT_EQ(resp->status, "200 OK");
  EXPECT_EQ(resp->proto, "HTTP/1.1");
  EXPECT_EQ(resp->header.Get("content-type"), "application/json");
  EXPECT_EQ(resp->content_length, static_cast<std::int64_t>(ReadBody(*resp).size()));

  // A form POST; a 2 MiB body (which libcurl would send with "Expect: 100-continue"); a body of
  // unknown length, sent chunked.
  Request form = NewRequest(nullptr, "POST", peer->URL("/token"), "grant_type=x&assertion=y").value();
  form.header.Set("Content-Type", "application/x-www-form-urlencoded");
  Request big = NewRequest(nullptr, "PUT", peer->URL("/upload"), std::string(2 << 20, 'z')).value();
  Request stream = NewRequest(nullptr, "POST", peer->URL("/stream")).value();
  stream.body = std::make_shared<PiecesBody>(std::vector<std::string>{"streamed ", "in ", "pieces"});
  stream.content_length = -1;
  for (Request* r : {&form, &big, &stream}) {
    auto sent = transport.RoundTrip(*r);
    ASSERT_TRUE(sent) << sent.error().message();
    ReadBody(*sent);
  }

  auto log = peer->Log();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].target, "/b/dir%2Fobj/../x/./y?q=%2F+a&k");
  EXPECT_EQ(log[0].headers, (Fields{{"Host", host}, {"X-Hlvn-Api-Client", "hmtx/1 test"}, {"X-Two", "a"}, {"X-Two", "b"}}));
  EXPECT_EQ(log[1].headers,
            (Fields{{"Host", host}, {"Content-Type", "application/x-www-form-urlencoded"}, {"Content-Length", "24"}}));
  EXPECT_EQ(log[1].body, "grant_type=x&assertion=y");
  EXPECT_EQ(log[2].method, "PUT");
  EXPECT_EQ(log[2].headers, (Fields{{"Host", host}, {"Content-Length", std::to_string(2 << 20)}}));
  EXPECT_EQ(log[2].body.size(), static_cast<std::size_t>(2 << 20));
  EXPECT_EQ(log[3].headers, (Fields{{"Host", host}, {"Transfer-Encoding", "chunked"}}));
  EXPECT_EQ(log[3].body, "streamed in pieces");
}

TEST(Transport, AControlByteInAHeaderOpensNoConnectionAndHidesTheValue) {
  SilentServer silent;
  Transport transport(Direct());
  for (const std::string& value : {std::string("secret\r\nX-Injected: 1"), std::string("secret\nx"), std::string("sec\0ret", 7)}) {
    Request req = Get(silent.URL("/"));
    req.header.Set("Authorization", value);
    auto resp = transport.RoundTrip(req);
    ASSERT_FALSE(resp);
    EXPECT_NE(resp.error().message().find("invalid header field value for \"Authorization\""), std::string::npos)
        << resp.error().message();
    EXPECT_EQ(resp.error().message().find("secret"), std::string::npos) << resp.error().message();
    EXPECT_NE(base::As<TransportError>(resp.error()), nullptr);
  }
  Request bad_name = Get(silent.URL("/"));
  bad_name.header.Set("X Bad", "v");
  EXPECT_FALSE(transport.RoundTrip(bad_name));
  // The only connection the listener ever accepts is the one made here afterwards.
  const base::os::SocketHandle probe = cloud::testing::ConnectLoopback(silent.port());
  ASSERT_NE(probe, base::os::kInvalidSocket);
  silent.AwaitConnections(1);
  const int local_port = base::os::LocalAddress(probe).value_or(base::os::SocketAddress()).port();
  EXPECT_EQ(silent.PeerPorts(), std::vector<int>{local_port});
  (void)base::os::CloseSocket(probe);
}

TEST(Transport, ASilentServerEndsWithTheContextsOwnError) {
  SilentServer silent;
  Transport transport(Direct());
  auto clock = std::make_shared<base::FakeClock>();
  struct Case {
    const char* name;
    std::function<std::pair<base::ContextPtr, std::function<void()>>()> make;
    const base::Sentinel* want;
    int canonical;
  } cases[] = {
      {"cancel",
       [] {
         auto [ctx, cancel] = base::WithCancel(base::Background());
         return std::pair<base::ContextPtr, std::function<void()>>(ctx, cancel);
       },
       &base::kErrCanceled, 1},
      {"deadline",
       [&] {
         auto [ctx, cancel] = base::WithTimeout(base::Background(clock), std::chrono::seconds(5));
         return std::pair<base::ContextPtr, std::function<void()>>(ctx, [&] { clock->Advance(std::chrono::seconds(6)); });
       },
       &base::kErrDeadlineExceeded, 4},
  };
  std::size_t connections = 0;
  for (const Case& c : cases) {
    auto [ctx, end] = c.make();
    std::thread ender([&, end = end] {
      silent.AwaitConnections(++connections);
      end();
    });
    auto resp = transport.RoundTrip(Get(silent.URL("/"), ctx));
    ender.join();
    ASSERT_FALSE(resp) << c.name;
    EXPECT_TRUE(base::Is(resp.error(), *c.want)) << c.name << ": " << resp.error().message();
    EXPECT_FALSE(resp.error().cause()) << c.name;
    EXPECT_EQ(base::status::Canonical(resp.error()).CanonicalCode(), c.canonical) << c.name;
  }
}

TEST(Transport, BodiesEndAsAnnouncedCutOrStalled) {
  LoopbackServer server;
  const std::string object(1000, 'o');
  server.Handle([&](const cloud::testing::RecordedRequest& r) {
    Reply reply{.body = object};
    if (r.path == "/cut") reply = Reply{.body = object, .mode = Reply::Mode::kCut, .cut_at = 100};
    if (r.path == "/stall") reply = Reply{.body = object, .mode = Reply::Mode::kStall, .cut_at = 10};
    return reply;
  });
  Transport transport(Direct());

  auto whole = transport.RoundTrip(Get(server.URL("/whole")));
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->content_length, 1000);
  EXPECT_EQ(ReadBody(*whole), object);

  auto cut = transport.RoundTrip(Get(server.URL("/cut")));
  ASSERT_TRUE(cut) << cut.error().message();
  auto cut_body = ReadAll(*cut->body);
  ASSERT_FALSE(cut_body);
  EXPECT_TRUE(base::Is(cut_body.error(), base::kErrUnexpectedEOF));
  EXPECT_FALSE(cut_body.error().cause());
  EXPECT_EQ(base::status::Canonical(cut_body.error()).CanonicalCode(), 9);

  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto stall = transport.RoundTrip(Get(server.URL("/stall"), ctx));
  ASSERT_TRUE(stall);
  std::uint8_t buf[64];
  std::size_t got = 0;
  while (got < 10) got += stall->body->Read(std::span<std::uint8_t>(buf + got, sizeof buf - got)).value();
  EXPECT_EQ(got, 10u);
  std::thread later([&cancel = cancel] { cancel(); });
  auto n = stall->body->Read(buf);
  later.join();
  ASSERT_FALSE(n);
  EXPECT_TRUE(base::Is(n.error(), base::kErrCanceled));
  ASSERT_FALSE(stall->body->Close());
  auto closed = stall->body->Read(buf);
  ASSERT_FALSE(closed);
  EXPECT_TRUE(base::Is(closed.error(), kErrClosed));
}

// Bytes reach the reader in blocks, yet a stream that stops sending mid-way still hands over
// everything it sent: stops below one socket read, on whole receive buffers and on blocks, and
// just past them.
TEST(Transport, AStalledBodyHandsOverEveryByteSentBeforeTheStall) {
  LoopbackServer server;
  std::string object(4 << 20, '\0');
  for (std::size_t i = 0; i < object.size(); ++i) object[i] = static_cast<char>(i * 131 + (i >> 12));
  server.Handle([&](const cloud::testing::RecordedRequest& r) {
    return Reply{.body = object, .mode = Reply::Mode::kStall, .cut_at = std::stoul(r.path.substr(1))};
  });
  Transport transport(Direct());
  for (std::size_t stop : {std::size_t{1000}, std::size_t{256} << 10, std::size_t{512} << 10,
                           (std::size_t{1} << 20) + 1, std::size_t{3} << 20}) {
    SCOPED_TRACE(stop);
    // The bound turns bytes held back into a failure rather than a hang.
    auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::seconds(60));
    auto resp = transport.RoundTrip(Get(server.URL("/" + std::to_string(stop)), ctx));
    ASSERT_TRUE(resp) << resp.error().message();
    std::string got(stop, '\0');
    std::size_t n = 0;
    while (n < stop) {
      auto m = resp->body->Read(std::span(reinterpret_cast<std::uint8_t*>(got.data()) + n, stop - n));
      ASSERT_TRUE(m) << m.error().message();
      n += *m;
    }
    EXPECT_EQ(got, object.substr(0, stop));
    cancel();
    EXPECT_FALSE(resp->body->Close());
  }
}

// A body read in small pieces, the only transfer in flight, is driven by its own reader. Requests
// made meanwhile, from the reader's thread between its reads and from another thread during
// them, are served as well; and a body closed from another thread ends a read waiting for bytes.
TEST(Transport, RequestsMadeWhileABodyIsReadAreServed) {
  LoopbackServer server;
  std::string object(8 << 20, '\0');
  for (std::size_t i = 0; i < object.size(); ++i) object[i] = static_cast<char>(i * 131 + (i >> 12));
  server.Handle([&](const cloud::testing::RecordedRequest& r) {
    if (r.path == "/big") return Reply{.body = object};
    if (r.path == "/stall") return Reply{.body = object, .mode = Reply::Mode::kStall, .cut_at = 1000};
    return Reply{.body = "small"};
  });
  Transport transport(Direct());
  // The bound turns a request that is never served into a failure rather than a hang.
  auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::seconds(60));
  auto big = transport.RoundTrip(Get(server.URL("/big"), ctx));
  ASSERT_TRUE(big) << big.error().message();
  std::string got;
  std::uint8_t buf[16 << 10];
  auto read_until = [&](std::size_t until) {
    while (got.size() < until) {
      auto n = big->body->Read(buf);
      ASSERT_TRUE(n) << n.error().message();
      got.append(reinterpret_cast<const char*>(buf), *n);
    }
  };
  read_until(1 << 20);
  auto small = transport.RoundTrip(Get(server.URL("/small"), ctx));
  ASSERT_TRUE(small) << small.error().message();
  EXPECT_EQ(ReadBody(*small), "small");
  std::thread others([&] {
    for (int i = 0; i < 20; ++i) {
      auto r = transport.RoundTrip(Get(server.URL("/small"), ctx));
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(ReadBody(*r), "small");
    }
  });
  read_until(object.size());
  others.join();
  auto end = big->body->Read(buf);
  ASSERT_FALSE(end);
  EXPECT_TRUE(base::Is(end.error(), base::kErrEOF)) << end.error().message();
  EXPECT_TRUE(got == object);
  EXPECT_FALSE(big->body->Close());

  auto stall = transport.RoundTrip(Get(server.URL("/stall"), ctx));
  ASSERT_TRUE(stall) << stall.error().message();
  std::size_t n = 0;
  while (n < 1000) n += stall->body->Read(buf).value();
  std::thread closer([&] { EXPECT_FALSE(stall->body->Close()); });
  auto closed = stall->body->Read(buf);
  closer.join();
  ASSERT_FALSE(closed);
  EXPECT_TRUE(base::Is(closed.error(), kErrClosed)) << closed.error().message();
}

// A body read through buffers on both sides of libcurl's 16 KiB write chunks and of the 64 KiB
// receive buffer gets each byte once and in order, though every full buffer pauses the transfer
// and what a socket read brought beyond the buffer waits for the next read. Half-way the loop
// thread takes the handle back (closing idle connections is work for it), and the reads after
// that are served, and the transfer resumed, from there.
TEST(Transport, ReadsOfAnySizeGetEachByteOnceAcrossPauses) {
  LoopbackServer server;
  std::string object(6 << 20, '\0');
  for (std::size_t i = 0; i < object.size(); ++i) object[i] = static_cast<char>(i * 131 + (i >> 12));
  server.Handle([&](const cloud::testing::RecordedRequest&) { return Reply{.body = object}; });
  Transport transport(Direct());
  // The bound turns a transfer left paused into a failure rather than a hang.
  auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::seconds(60));
  auto resp = transport.RoundTrip(Get(server.URL("/o"), ctx));
  ASSERT_TRUE(resp) << resp.error().message();
  constexpr std::size_t kSizes[] = {1, (16 << 10) - 1, 16 << 10, (16 << 10) + 1, (64 << 10) - 1, 64 << 10,
                                    (64 << 10) + 1, 1 << 20};
  std::vector<std::uint8_t> buf(1 << 20);
  std::string got;
  bool handed_back = false;
  for (std::size_t i = 0;; ++i) {
    if (!handed_back && got.size() >= object.size() / 2) {
      transport.CloseIdleConnections();
      handed_back = true;
    }
    auto n = resp->body->Read(std::span(buf.data(), kSizes[i % std::size(kSizes)]));
    if (!n) {
      EXPECT_TRUE(base::Is(n.error(), base::kErrEOF)) << n.error().message();
      break;
    }
    got.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
  EXPECT_EQ(got.size(), object.size());
  EXPECT_TRUE(got == object);
  EXPECT_FALSE(resp->body->Close());
}

// A read whose buffer the transfer filled exactly, up to the last byte the server had sent,
// leaves the transfer paused with nothing unread; the next read resumes it once the server
// goes on.
TEST(Transport, AReadAfterAnExactlyFilledBufferResumesTheTransfer) {
  LoopbackServer server;
  std::string object(6 << 20, '\0');
  for (std::size_t i = 0; i < object.size(); ++i) object[i] = static_cast<char>(i * 131 + (i >> 12));
  const std::size_t held = 4 << 20;
  server.Handle([&](const cloud::testing::RecordedRequest&) {
    return Reply{.body = object, .mode = Reply::Mode::kHold, .cut_at = held};
  });
  Transport transport(Direct());
  // The bound turns a transfer left paused into a failure rather than a hang.
  auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::seconds(60));
  auto resp = transport.RoundTrip(Get(server.URL("/o"), ctx));
  ASSERT_TRUE(resp) << resp.error().message();
  std::string got(object.size(), '\0');
  std::size_t n = 0;
  // Each buffer is the rest of what the server sends before it holds, so the last read before
  // the hold ends with its buffer full and nothing received beyond it.
  auto read_until = [&](std::size_t until) {
    while (n < until) {
      auto m = resp->body->Read(std::span(reinterpret_cast<std::uint8_t*>(got.data()) + n, until - n));
      ASSERT_TRUE(m) << m.error().message();
      n += *m;
    }
  };
  read_until(held);
  server.Release();
  read_until(object.size());
  EXPECT_TRUE(got == object);
  std::uint8_t more[1];
  auto end = resp->body->Read(more);
  ASSERT_FALSE(end);
  EXPECT_TRUE(base::Is(end.error(), base::kErrEOF)) << end.error().message();
  EXPECT_FALSE(resp->body->Close());
}

// A request's context may own the client that sends it: when the loop thread lets go of the
// finished transfer, it drops the last owner of its own transport, which then winds down
// without waiting for itself.
TEST(Transport, ATransportOwnedByItsRequestsContextEndsOnItsOwnLoop) {
  LoopbackServer server;
  server.Handle([](const cloud::testing::RecordedRequest&) {
    return Reply{.body = std::string(1000, 'o'), .mode = Reply::Mode::kStall, .cut_at = 10};
  });
  auto transport = std::make_shared<Transport>(Direct());
  std::weak_ptr<Transport> gone = transport;
  static const int kOwner = 0;
  auto resp = transport->RoundTrip(
      Get(server.URL("/stall"), base::WithValue(base::Background(), &kOwner, std::any(transport))));
  ASSERT_TRUE(resp) << resp.error().message();
  transport.reset();
  ASSERT_FALSE(resp->body->Close());
  resp->body.reset();
  // The loop thread now holds the last reference; the transport goes once it lets go.
  for (int i = 0; i < 10000 && !gone.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(gone.expired());
}

TEST(Transport, AClosedPortIsARefusedConnection) {
  Transport transport(Direct());
  const int port = cloud::testing::ClosedPort();
  auto resp = transport.RoundTrip(Get("http://127.0.0.1:" + std::to_string(port) + "/x?key=s3cret"));
  ASSERT_FALSE(resp);
  const std::string& text = resp.error().message();
  EXPECT_NE(text.find("connection refused"), std::string::npos) << text;
  EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
  EXPECT_TRUE(text.starts_with("Get \"http://127.0.0.1:")) << text;
  const auto* sys = base::As<base::SystemError>(resp.error());
  ASSERT_NE(sys, nullptr);
  EXPECT_EQ(sys->errno_value, ECONNREFUSED);
}

TEST(Transport, ATLSContextHookSetsUpEachNewConnectionAndConnectToRedirectsThem) {
  LoopbackServer server({.tls = true});
  server.Script({Reply{.body = "hooked"}});
  const std::string url = "https://localhost:" + std::to_string(cloud::testing::ClosedPort()) + "/h";
  std::vector<std::string> seen;
  bool refuse = false;
  TransportOptions o = TrustingTestCA();
  o.connect_to = "127.0.0.1:" + std::to_string(server.port());
  o.tls_context = [&](const base::ContextPtr& ctx, const std::string& address, ssl_ctx_st* ssl_ctx) -> base::Error {
    seen.push_back(address + (ctx != nullptr && ssl_ctx != nullptr ? " with context" : " without"));
    return refuse ? base::Error("hook refused") : base::Error();
  };
  {
    Transport transport(o);
    for (int i = 0; i < 2; ++i) {
      auto resp = transport.RoundTrip(Get(url));
      ASSERT_TRUE(resp) << resp.error().message();
      EXPECT_EQ(ReadBody(*resp), "hooked");
    }
    // The URL's name and port, though the connection went elsewhere; the reused one ran no hook.
    EXPECT_EQ(seen, std::vector<std::string>{url.substr(8, url.size() - 10) + " with context"});
    EXPECT_EQ(server.Requests().size(), 2u);
  }
  refuse = true;
  Transport transport(o);
  auto resp = transport.RoundTrip(Get(url));
  ASSERT_FALSE(resp);
  EXPECT_NE(resp.error().message().find("tls: hook refused"), std::string::npos) << resp.error().message();
  const auto* detail = base::As<TransportError>(resp.error());
  ASSERT_NE(detail, nullptr);
  EXPECT_TRUE(detail->sent_nothing);
  EXPECT_EQ(server.Requests().size(), 2u);
}

TEST(Transport, SentNothingOnlyWhenTheRequestNeverWentOut) {
  auto dropping = PythonServer::Start("scripted_server.py", {"--answers", "drop"}).value();
  const struct {
    const char* name;
    std::string url;
    bool want_sent_nothing;
  } cases[] = {
      {"refused connection", "http://127.0.0.1:" + std::to_string(cloud::testing::ClosedPort()) + "/", true},
      {"dropped after the request", dropping->URL("/drop"), false},
  };
  for (const auto& c : cases) {
    Transport transport(Direct());
    auto resp = transport.RoundTrip(Get(c.url));
    ASSERT_FALSE(resp) << c.name;
    const auto* detail = base::As<TransportError>(resp.error());
    ASSERT_NE(detail, nullptr) << c.name << ": " << resp.error().message();
    EXPECT_EQ(detail->sent_nothing, c.want_sent_nothing) << c.name << ": " << resp.error().message();
  }
  EXPECT_EQ(dropping->Log().size(), 1u);
}

TEST(Transport, RequestsShareAConnection) {
  LoopbackServer server;
  server.Script({Reply{.body = "one"}});
  Transport transport(Direct());
  for (int i = 0; i < 3; ++i) {
    auto resp = transport.RoundTrip(Get(server.URL("/n")));
    ASSERT_TRUE(resp);
    EXPECT_EQ(ReadBody(*resp), "one");
  }
  Request head = NewRequest(nullptr, "HEAD", server.URL("/n")).value();
  auto resp = transport.RoundTrip(head);
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->content_length, 3);
  EXPECT_EQ(ReadBody(*resp), "");
  EXPECT_EQ(server.Requests().size(), 4u);
  EXPECT_EQ(server.Connections(), 1u);
  // A clone has a pool of its own.
  auto clone = transport.Clone();
  auto other = clone->RoundTrip(Get(server.URL("/n")));
  ASSERT_TRUE(other);
  ReadBody(*other);
  EXPECT_EQ(server.Connections(), 2u);
}

TEST(Transport, Http2WithNghttpd) {
  const std::string docroot = (std::filesystem::temp_directory_path() / ("halvane-h2-" + std::to_string(getpid()))).string();
  std::filesystem::create_directories(docroot);
  std::ofstream(docroot + "/object.txt") << "served over h2";
  auto peer = cloud::testing::StartNghttpd(docroot);
  ASSERT_TRUE(peer) << peer.error().message();
  Transport transport(TrustingTestCA());
  for (int i = 0; i < 2; ++i) {
    auto resp = transport.RoundTrip(Get(peer->URL("/object.txt")));
    ASSERT_TRUE(resp) << resp.error().message();
    EXPECT_EQ(resp->proto, "HTTP/2.0");
    EXPECT_EQ(resp->proto_major, 2);
    EXPECT_EQ(resp->status, "200 OK");
    EXPECT_EQ(ReadBody(*resp), "served over h2");
  }
  auto missing = transport.RoundTrip(Get(peer->URL("/missing")));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status_code, 404);
  ReadBody(*missing);
  std::filesystem::remove_all(docroot);
}

TEST(Transport, OnlyTheGivenCAsAreTrusted) {
  LoopbackServer ours({.tls = true});
  LoopbackServer theirs({.tls = true, .other_ca = true});
  ours.Script({Reply{.body = "ours"}});
  theirs.Script({Reply{.body = "theirs"}});
  struct Case {
    const char* name;
    std::optional<std::string> roots;
    bool ours_ok, theirs_ok;
    // The deployment's own roots, which options without roots take.
    std::optional<std::string> deployment_roots = std::nullopt;
  } cases[] = {
      {"the test CA", TestCA().ca_pem, true, false},
      {"the other CA", TestCA().other_ca_pem, false, true},
      {"both", TestCA().ca_pem + TestCA().other_ca_pem, true, true},
      {"an empty set", std::string(), false, false},
      {"the system's", std::nullopt, false, false},
      {"the deployment's", std::nullopt, true, false, TestCA().ca_pem},
      {"the given over the deployment's", TestCA().other_ca_pem, false, true, TestCA().ca_pem},
      {"an empty set over the deployment's", std::string(), false, false, TestCA().ca_pem},
  };
  for (const Case& c : cases) {
    cloud::deployment::Values values = cloud::deployment::Get();
    values.root_cas_pem = c.deployment_roots;
    cloud::deployment::testing::ScopedValues scoped(std::move(values));
    TransportOptions o = Direct();
    o.root_cas_pem = c.roots;
    Transport transport(o);
    for (auto [server, want] : {std::pair{&ours, c.ours_ok}, std::pair{&theirs, c.theirs_ok}}) {
      auto resp = transport.RoundTrip(Get(server->URL("/")));
      EXPECT_EQ(static_cast<bool>(resp), want) << c.name << " " << server->URL("/");
      if (resp) {
        ReadBody(*resp);
      } else {
        EXPECT_TRUE(resp.error().message().find("tls: ") != std::string::npos) << resp.error().message();
      }
    }
  }
  // The name is checked too: the certificate is for 127.0.0.1, ::1 and localhost only.
  LoopbackServer elsewhere({.tls = true, .address = "127.0.0.2"});
  Transport transport(TrustingTestCA());
  auto wrong_name = transport.RoundTrip(Get(elsewhere.URL("/")));
  ASSERT_FALSE(wrong_name);
  // curl's own words follow, an acronym at their head kept as it is.
  EXPECT_NE(wrong_name.error().message().find("tls: SSL: no alternative certificate subject name matches"),
            std::string::npos)
      << wrong_name.error().message();
  EXPECT_TRUE(elsewhere.Requests().empty());
}

TEST(Transport, SServerSeesTheClientCertificate) {
  auto peer = cloud::testing::StartSServer({"-Verify", "1"});
  ASSERT_TRUE(peer) << peer.error().message();
  const auto& ca = TestCA();
  int asked = 0;
  TransportOptions o = TrustingTestCA();
  o.client_certificate = [&]() -> base::Result<ClientCertificate> {
    ++asked;
    ClientCertificate c;
    c.chain.push_back(crypto::Certificate::ParseDer(crypto::FirstPemBlock(ca.client_cert_pem).value().der).value());
    c.key = std::make_shared<crypto::PrivateKey>(crypto::PrivateKey::ParsePem(ca.client_key_pem).value());
    return c;
  };
  Transport with_cert(o);
  auto resp = with_cert.RoundTrip(Get(peer->URL("/")));
  ASSERT_TRUE(resp) << resp.error().message();
  std::string page = ReadBody(*resp);
  EXPECT_NE(page.find("Client certificate"), std::string::npos) << page;
  EXPECT_NE(page.find("CN=halvane-test-client"), std::string::npos) << page;
  EXPECT_EQ(asked, 1);

  // Without a certificate, or when the hook fails, the handshake fails; the hook's error is kept.
  Transport without(TrustingTestCA());
  EXPECT_FALSE(without.RoundTrip(Get(peer->URL("/"))));
  const base::Error refused("no certificate for you");
  o.client_certificate = [&]() -> base::Result<ClientCertificate> { return base::Fail(refused); };
  Transport failing(o);
  auto failed = failing.RoundTrip(Get(peer->URL("/")));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(base::Is(failed.error(), refused)) << failed.error().message();
}

TEST(Transport, ANonLoopbackNameGoesThroughTheProxyLoopbackNever) {
  auto proxy = PythonServer::Start("echo_server.py").value();
  LoopbackServer direct;
  direct.Script({Reply{.body = "direct"}});
  const std::string proxy_address = "127.0.0.1:" + std::to_string(proxy->port());
  TransportOptions o;
  o.proxy = ProxyFromConfig({.http_proxy = proxy_address, .https_proxy = "http://" + proxy_address});
  Transport transport(o);

  auto via = transport.RoundTrip(Get("http://backend.invalid/o?alt=media"));
  ASSERT_TRUE(via) << via.error().message();
  EXPECT_EQ(via->status_code, 200);
  ReadBody(*via);
  // https goes through a tunnel, which this proxy refuses.
  EXPECT_FALSE(transport.RoundTrip(Get("https://backend.invalid/o")));
  auto loop = transport.RoundTrip(Get(direct.URL("/here")));
  ASSERT_TRUE(loop) << loop.error().message();
  EXPECT_EQ(ReadBody(*loop), "direct");

  auto log = proxy->Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].target, "http://backend.invalid/o?alt=media");
  EXPECT_EQ(log[1].method, "CONNECT");
  EXPECT_EQ(log[1].target, "backend.invalid:443");
  EXPECT_EQ(direct.Requests().size(), 1u);
}

TEST(ProxyFor, Table) {
  struct Case {
    const char* target;
    ProxyConfig config;
    const char* want;  // the proxy URL, "" for direct
  } cases[] = {
      {"http://h.invalid/", {.http_proxy = "proxy.invalid:3128"}, "http://proxy.invalid:3128"},
      {"https://h.invalid/", {.http_proxy = "proxy.invalid:3128"}, ""},
      {"https://h.invalid/", {.https_proxy = "https://secure.invalid"}, "https://secure.invalid"},
      {"https://h.invalid/", {.https_proxy = "socks5://s.invalid:1080"}, "socks5://s.invalid:1080"},
      {"http://localhost:8080/", {.http_proxy = "p.invalid"}, ""},
      {"http://127.0.0.9/", {.http_proxy = "p.invalid"}, ""},
      {"http://[::1]:80/", {.http_proxy = "p.invalid"}, ""},
      {"http://h.invalid/", {.http_proxy = "p.invalid", .cgi = true}, ""},
      {"http://h.invalid/", {.http_proxy = "p.invalid", .no_proxy = "*"}, ""},
      {"http://a.h.invalid/", {.http_proxy = "p.invalid", .no_proxy = "x.invalid, h.invalid"}, ""},
      {"http://a.h.invalid/", {.http_proxy = "p.invalid", .no_proxy = ".h.invalid"}, ""},
      {"http://h.invalid/", {.http_proxy = "p.invalid", .no_proxy = "*.h.invalid"}, ""},
      {"http://ah.invalid/", {.http_proxy = "p.invalid", .no_proxy = "h.invalid"}, "http://p.invalid"},
      {"http://h.invalid:8080/", {.http_proxy = "p.invalid", .no_proxy = "h.invalid:8080"}, ""},
      {"http://h.invalid:9090/", {.http_proxy = "p.invalid", .no_proxy = "h.invalid:8080"}, "http://p.invalid"},
      {"http://10.1.2.3/", {.http_proxy = "p.invalid", .no_proxy = "10.0.0.0/8"}, ""},
      {"http://11.1.2.3/", {.http_proxy = "p.invalid", .no_proxy = "10.0.0.0/8"}, "http://p.invalid"},
      {"http://[2001:db8::1]/", {.http_proxy = "p.invalid", .no_proxy = "2001:db8::/32"}, ""},
      {"http://192.0.2.7/", {.http_proxy = "p.invalid", .no_proxy = "192.0.2.7"}, ""},
  };
  for (const Case& c : cases) {
    auto got = ProxyFor(c.config, url::Parse(c.target).value());
    ASSERT_TRUE(got) << c.target;
    EXPECT_EQ(got->has_value() ? (*got)->String() : "", c.want) << c.target << " no_proxy=" << c.config.no_proxy;
  }
}

// The environment's upper-case names win over the lower-case ones, which are read alone too.
TEST(ProxyConfigFromEnvironment, UpperCaseNamesWin) {
  base::SetEnv("HTTPS_PROXY", "upper.invalid:1");
  base::SetEnv("https_proxy", "lower.invalid:2");
  EXPECT_EQ(ProxyConfigFromEnvironment().https_proxy, "upper.invalid:1");
  base::UnsetEnv("HTTPS_PROXY");
  EXPECT_EQ(ProxyConfigFromEnvironment().https_proxy, "lower.invalid:2");
  base::UnsetEnv("https_proxy");
}

}  // namespace
}  // namespace cloud::platform::http
