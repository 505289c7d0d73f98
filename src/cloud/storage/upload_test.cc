// Object uploads through the pipe against the loopback object store's media-upload routes: what
// the store received and kept, and what the task reported through the parameter record.
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base64/base64.h"
#include "base/crc32c/crc32c.h"
#include "base/format.h"
#include "cloud/platform/http/client.h"
#include "cloud/platform/http/transport.h"
#include "cloud/storage/http_client.h"
#include "cloud/testing/kit.h"
#include "cloud/testing/scoped_env.h"
#include "cloud/transport/gensupport/send.h"

namespace cloud::storage {
namespace {

namespace http = platform::http;
namespace gensupport = transport::gensupport;
using nlohmann::json;
using ::cloud::testing::ScopedEnv;

// Drives OpenWriter against a Python object store on the loopback address and checks three sides
// of an upload: the logged requests, the stored bytes and the callbacks the task made. The
// fixture's Params wires those callbacks into an Outcome, and Upload writes, closes and then waits
// on donec. That wait matters because the upload runs on a detached thread and the callbacks refer
// to the test's local Outcome. The signal closes after the outcome is recorded, so tests read the
// Outcome afterwards without locking. The store's log grows through a test, so cases compare
// counts or look at the last entry.
base::ByteView View(std::string_view s) { return base::AsBytes(s); }

class ZeroBackoff final : public gensupport::Backoff {
 public:
  // A zero pause lets the retry after an injected 503 go out at once instead of slowing the test.
  base::Duration Pause() override { return base::Duration{0}; }
};

// What the task reported, in the order it reported it, and whether donec was already closed then.
struct Outcome {
  // The callbacks run on the upload's thread and take this lock; the test's own reads come after
  // the wait on donec.
  std::mutex mu;
  std::vector<std::int64_t> progress;
  std::optional<ObjectAttrs> obj;
  base::Error err;
  // Counts calls of setObj and setError together, so a task that reported both, or one of them
  // twice, would show as more than 1.
  int outcomes = 0;
  bool doneBeforeOutcome = false;
};

class ObjectUploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = testing::PythonServer::Start("object_store.py", {}, false).value();
    // The variable is a local of SetUp, so the client must be built before this scope ends to be
    // directed to the loopback store.
    ScopedEnv env("STORAGE_EMULATOR_HOST", "127.0.0.1:" + std::to_string(server_->port()));
    base::Result<std::unique_ptr<httpStorageClient>> c = newHTTPStorageClient(base::Background(), {});
    ASSERT_TRUE(c) << c.error().message();
    client_ = std::move(*c);
    Control("bucket", {{"name", "bkt"}});
  }

  base::Result<std::string> Post(std::string_view path, const std::string& body) {
    base::Result<http::Response> res = hc_.Post(base::Background(), server_->URL(path), "application/json", body);
    if (!res) return base::Fail(res.error());
    base::Result<std::string> data = http::ReadAll(*res->body);
    (void)res->body->Close();
    // The body is read and closed before the status is looked at, so an answer other than 200
    // leaves nothing open.
    if (res->status_code != 200) return base::Fail(base::Errorf("status %d", res->status_code));
    return data;
  }
  void Control(std::string_view what, const json& doc) {
    // A fatal assertion in a void helper leaves only the helper: the test is marked failed, but
    // its caller carries on.
    ASSERT_TRUE(Post("/_control/" + std::string(what), doc.dump()));
  }
  void Faults(const json& faults) { Control("faults", faults); }

  // The stored bytes of an object, read back over the XML route.
  std::string Stored(const std::string& name) {
    base::Result<http::Response> res = hc_.Get(base::Background(), server_->URL("/bkt/" + name));
    // Failures come back as bracketed text in place of content, so a comparison fails readably and
    // a missing object can be expected as "<status 404>".
    if (!res) return "<" + res.error().message() + ">";
    std::string data = http::ReadAll(*res->body).value_or("");
    (void)res->body->Close();
    return res->status_code == 200 ? data : "<status " + std::to_string(res->status_code) + ">";
  }

  std::vector<testing::LoggedRequest> Requests() {
    std::vector<testing::LoggedRequest> out;
    for (auto& r : server_->Log()) {
      // Control posts and read-backs over the XML route reach the same server; the prefix keeps
      // them out of the upload counts.
      if (r.target.starts_with("/upload/")) out.push_back(std::move(r));
    }
    return out;
  }

  // Params for object "obj" whose reports land in `out`.
  std::shared_ptr<openWriterParams> Params(Outcome& out, std::int64_t chunkSize = 0) {
    auto p = std::make_shared<openWriterParams>();
    p->ctx = base::Background();
    // With 0 the content goes unchunked in a single request; a positive size gives chunked uploads
    // once the content exceeds one chunk.
    p->chunkSize = chunkSize;
    p->bucket = "bkt";
    p->attrs.Name = "obj";
    // Held weakly so that the callbacks do not extend the signal's life; a signal already gone is
    // not counted as closed.
    std::weak_ptr<doneSignal> done = p->donec;
    // Runs with out.mu already held by setError or setObj. Locking here as well would deadlock,
    // since the mutex is not recursive.
    auto record = [&out, done] {
      ++out.outcomes;
      if (auto d = done.lock(); d && d->Closed()) out.doneBeforeOutcome = true;
    };
    p->progress = [&out](std::int64_t n) {
      std::lock_guard lock(out.mu);
      out.progress.push_back(n);
    };
    p->setError = [&out, record](base::Error err) {
      std::lock_guard lock(out.mu);
      out.err = std::move(err);
      record();
    };
    p->setObj = [&out, record](const ObjectAttrs& a) {
      std::lock_guard lock(out.mu);
      out.obj = a;
      record();
    };
    return p;
  }

  // Uploads `data` in writes of at most `piece` bytes, closes, and waits for the task; the first
  // failing write's error, if any.
  base::Error Upload(const std::shared_ptr<openWriterParams>& p, const std::string& data,
                     std::vector<storageOptionPtr> opts = {}, std::size_t piece = 65536) {
    base::Result<std::unique_ptr<PipeWriter>> w = client_->OpenWriter(p, opts);
    // A refused open starts no task, so donec would never close; returning here avoids waiting for
    // it.
    if (!w) return w.error();
    base::Error werr;
    // 200000 bytes in pieces of 65536 make four writes, the last of 3392 bytes. Empty data makes
    // no write and goes straight to Close.
    for (std::size_t off = 0; off < data.size() && !werr; off += piece) {
      base::Result<std::size_t> n = (*w)->Write(View(std::string_view(data).substr(off, piece)));
      if (!n) werr = n.error();
    }
    // Close marks the end of the content, without which the task would keep reading and the wait
    // below would not return. After a failed write the reading end is already closed.
    if (!werr) (void)(*w)->Close();
    p->donec->Wait();
    return werr;
  }

  static std::string Header(const testing::LoggedRequest& r, std::string_view name) {
    for (const auto& [k, v] : r.headers) {
      // The sizes are compared first because std::equal reads as many characters from name as k
      // has.
      if (k.size() == name.size() && std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
          })) {
        return v;
      }
    }
    return "";
  }

  // The header block and content of each part of a logged multipart/related body.
  static std::vector<std::pair<std::string, std::string>> Parts(const testing::LoggedRequest& r) {
    const std::string ctype = Header(r, "Content-Type");
    // Skips the 9 characters of "boundary=" and takes the rest of the header, so the boundary must
    // be the last parameter and unquoted.
    const std::string boundary = "--" + ctype.substr(ctype.find("boundary=") + 9);
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t at = r.body.find(boundary);
    while (at != std::string::npos) {
      // Steps over the delimiter and its line break to the part's first header.
      const std::size_t start = at + boundary.size() + 2;
      const std::size_t next = r.body.find("\r\n" + boundary, start);
      // A delimiter followed by "--" closes the body, so after the last part the loop ends here.
      if (next == std::string::npos || r.body.compare(at + boundary.size(), 2, "--") == 0) break;
      const std::string part = r.body.substr(start, next - start);
      const std::size_t sep = part.find("\r\n\r\n");
      out.emplace_back(part.substr(0, sep), part.substr(sep + 4));
      // The match began at the line break before the delimiter; 2 more lands on the delimiter
      // itself, as the loop expects.
      at = next + 2;
    }
    return out;
  }

  std::unique_ptr<testing::PythonServer> server_;
  std::unique_ptr<httpStorageClient> client_;
  http::Client hc_{std::make_shared<http::Transport>(http::TransportOptions{.proxy = nullptr})};
  // Stays in place for the fixture's life, so retries in these tests use ZeroBackoff.
  gensupport::ScopedBackoffFactory zero_{[] { return std::make_unique<ZeroBackoff>(); }};
};

std::string Content(std::size_t n) {
  std::string s(n, '\0');
  // The first term repeats every 256 bytes, and i / 977 shifts it slowly. Bytes 262144 apart
  // differ by 12 or 13 modulo 256, so a repeated or swapped chunk cannot pass the comparison.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 977) & 0xff);
  return s;
}

TEST_F(ObjectUploadTest, ChunkedAndSingleRequestUploads) {
  const std::string data = Content(1000000);
  {
    Outcome out;
    // The chunk size of 100000 is rounded up to 262144, as the ranges below show.
    base::Error werr = Upload(Params(out, 100000), data);
    ASSERT_FALSE(werr) << werr.message() << " / " << out.err.message();
    ASSERT_TRUE(out.obj);
    EXPECT_EQ(out.obj->Size, 1000000);
    EXPECT_EQ(out.obj->Name, "obj");
    EXPECT_EQ(Stored("obj"), data);
    std::vector<testing::LoggedRequest> got = Requests();
    // One request opens the session and four carry content: three full chunks make 786432 bytes,
    // and the last holds the remaining 213568.
    ASSERT_EQ(got.size(), 5u);
    EXPECT_NE(got[0].target.find("uploadType=resumable"), std::string::npos) << got[0].target;
    EXPECT_NE(got[0].target.find("projection=full"), std::string::npos) << got[0].target;
    EXPECT_NE(got[0].target.find("name=obj"), std::string::npos) << got[0].target;
    // The total stays "*" while more content may follow; only the final chunk can name it.
    EXPECT_EQ(Header(got[1], "Content-Range"), "bytes 0-262143/*");
    EXPECT_EQ(Header(got[3], "Content-Range"), "bytes 524288-786431/*");
    EXPECT_EQ(Header(got[4], "Content-Range"), "bytes 786432-999999/1000000");
    ASSERT_GE(out.progress.size(), 3u);
    EXPECT_EQ(out.progress[0], 262144);
    EXPECT_EQ(out.progress[1], 524288);
    EXPECT_EQ(out.progress[2], 786432);
  }
  {
    Outcome out;
    auto p = Params(out, 0);
    p->attrs.Name = "one";
    const std::size_t before = Requests().size();
    ASSERT_FALSE(Upload(p, data));
    ASSERT_TRUE(out.obj) << out.err.message();
    EXPECT_EQ(Stored("one"), data);
    std::vector<testing::LoggedRequest> got = Requests();
    // Chunk size 0 sends the same million bytes in one multipart request, with no progress
    // reports.
    ASSERT_EQ(got.size(), before + 1);
    EXPECT_NE(got.back().target.find("uploadType=multipart"), std::string::npos);
    EXPECT_TRUE(out.progress.empty());
  }
}

TEST_F(ObjectUploadTest, MetadataPartAndContentType) {
  const std::string data = "hello world, plain text";
  const std::uint32_t crc = base::crc32c::Value(View(data));
  struct Case {
    const char* name;
    bool sendCRC;
    bool md5;
    std::string contentType;
    bool force;
    bool wantCRC, wantMD5;
    std::string wantPartType;  // "" for none
  } cases[] = {
      {"crc-off", false, false, "", false, false, false, "text/plain; charset=utf-8"},
      {"crc-on", true, false, "", false, true, false, "text/plain; charset=utf-8"},
      {"md5", false, true, "", false, false, true, "text/plain; charset=utf-8"},
      {"forced-empty", false, false, "", true, false, false, ""},
      {"given", false, false, "application/x-thing", false, false, false, "application/x-thing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome out;
    auto p = Params(out);
    p->attrs.Name = c.name;
    // Set in every row, so "crc-off" shows that the value alone is not sent without sendCRC32C.
    p->attrs.CRC32C = crc;
    p->sendCRC32C = c.sendCRC;
    if (c.md5) p->attrs.MD5 = base::Bytes{0xf5, 0x0c, 0x4d, 0x8c};  // not the content's: the store refuses
    p->attrs.ContentType = c.contentType;
    // An empty type normally leaves the type to be detected from the content; forcing it passes
    // the empty type on, and the part then has no Content-Type header.
    p->forceEmptyContentType = c.force;
    // No write fails even in the "md5" row: the store's refusal arrives after the content has been
    // taken and is reported through setError alone.
    ASSERT_FALSE(Upload(p, data));
    std::vector<testing::LoggedRequest> got = Requests();
    const auto parts = Parts(got.back());
    ASSERT_EQ(parts.size(), 2u) << got.back().body;
    const json meta = json::parse(parts[0].second);
    EXPECT_EQ(meta.contains("crc32c"), c.wantCRC) << meta.dump();
    EXPECT_EQ(meta.contains("md5Hash"), c.wantMD5) << meta.dump();
    if (c.wantCRC) {
      // The checksum travels as base64 of its four bytes, highest first: 0x01020304 would be
      // "AQIDBA==".
      EXPECT_EQ(meta["crc32c"], "" + base::base64::Encode(base::Bytes{static_cast<std::uint8_t>(crc >> 24),
                                                                      static_cast<std::uint8_t>(crc >> 16),
                                                                      static_cast<std::uint8_t>(crc >> 8),
                                                                      static_cast<std::uint8_t>(crc)}));
    }
    const std::string& hdr = parts[1].first;
    if (c.wantPartType.empty()) {
      EXPECT_EQ(hdr.find("Content-Type"), std::string::npos) << hdr;
    } else {
      EXPECT_NE(hdr.find("Content-Type: " + c.wantPartType), std::string::npos) << hdr;
    }
    // The store checks what it is sent: a right CRC is taken, a wrong MD5 refused.
    EXPECT_EQ(out.obj.has_value(), !c.md5) << out.err.message();
    EXPECT_EQ(out.outcomes, 1);
  }
}

TEST_F(ObjectUploadTest, FailuresBeforeSendingReachTheWriter) {
  struct Case {
    const char* name;
    std::function<void(openWriterParams&)> set;
    std::string want;
  } cases[] = {
      {"bad key", [](openWriterParams& p) { p.encryptionKey = base::Bytes(5, 1); },
       "storage: not a 32-byte AES-256 key"},
      {"bad conditions",
       [](openWriterParams& p) {
         p.conds = Conditions{.GenerationMatch = 3, .DoesNotExist = true};
       },
       "storage: NewWriter: multiple conditions specified for generation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome out;
    auto p = Params(out);
    c.set(*p);
    // The task fails before it reads any content, so the error reaches the caller through the
    // closed reading end while it writes.
    base::Error werr = Upload(p, Content(200000));
    ASSERT_TRUE(werr);
    EXPECT_EQ(werr.message(), c.want);
    EXPECT_EQ(out.err.message(), c.want);
    EXPECT_EQ(out.outcomes, 1);
    EXPECT_FALSE(out.doneBeforeOutcome);
  }
  EXPECT_TRUE(Requests().empty());

  Outcome out;
  auto p = Params(out);
  p->append = true;
  base::Result<std::unique_ptr<PipeWriter>> w = client_->OpenWriter(p, {});
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message(), "storage: append not supported on HTTP Client; use gRPC");
  // The refusal comes from OpenWriter itself, before the pipe and thread exist, so nothing closes
  // the signal or reports an outcome.
  EXPECT_FALSE(p->donec->Closed());
  EXPECT_EQ(out.outcomes, 0);
}

TEST_F(ObjectUploadTest, TheCallerEndsTheContentWithAnError) {
  // Covers both ways of sending: streamed straight from the pipe, and gathered into chunks first.
  for (std::int64_t chunk : {0, 262144}) {
    SCOPED_TRACE(chunk);
    Outcome out;
    auto p = Params(out, chunk);
    base::Result<std::unique_ptr<PipeWriter>> w = client_->OpenWriter(p, {});
    ASSERT_TRUE(w);
    ASSERT_TRUE((*w)->Write(View("some bytes")));
    ASSERT_FALSE((*w)->CloseWithError(base::Errorf("caller gave up")));
    p->donec->Wait();
    EXPECT_EQ(out.outcomes, 1);
    EXPECT_FALSE(out.doneBeforeOutcome);
    // Searches for the caller's text instead of comparing the whole message, so context added on
    // the way is allowed.
    EXPECT_NE(out.err.message().find("caller gave up"), std::string::npos) << out.err.message();
    EXPECT_FALSE(out.obj);
  }
  // A writing end dropped unclosed fails the upload instead of leaving the task waiting.
  Outcome out;
  auto p = Params(out, 262144);
  {
    base::Result<std::unique_ptr<PipeWriter>> w = client_->OpenWriter(p, {});
    ASSERT_TRUE(w);
  }
  p->donec->Wait();
  EXPECT_NE(out.err.message().find("storage: writer destroyed before Close"), std::string::npos)
      << out.err.message();
  // The earlier runs used the same name and store, so this also shows that neither of them left a
  // partial object.
  EXPECT_EQ(Stored("obj"), "<status 404>");
}

TEST_F(ObjectUploadTest, RetrySettingOfASingleRequestUpload) {
  auto all = std::make_shared<retryConfig>();
  all->policy = RetryAllCalls;
  all->maxAttempts = 1;  // not the upload's to keep
  struct Case {
    const char* name;
    std::vector<storageOptionPtr> opts;
    std::size_t wantSent;
  } cases[] = {
      {"default", {}, 1},
      {"idempotent", {std::make_shared<idempotentOption>(true)}, 2},
      {"retry all", {std::make_shared<retryOption>(all)}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Queues a single 503: the first attempt uses it up, and a second attempt, if made, succeeds.
    Faults(json::array({{{"kind", "status"}, {"code", 503}}}));
    const std::size_t before = Requests().size();
    Outcome out;
    // Content within one chunk goes in one request that can be made again; unchunked content
    // streams from the pipe and is never sent twice.
    (void)Upload(Params(out, 262144), "abc", c.opts);
    EXPECT_EQ(Requests().size() - before, c.wantSent);
    // Two requests mean the retry stored the object; one means the 503 was final.
    EXPECT_EQ(out.obj.has_value(), c.wantSent == 2) << out.err.message();
    Faults(json::array());
  }
}

}  // namespace
}  // namespace cloud::storage
