// Uploads against a fake upload service on loopback (testing/cloud/upload_server.py), whose
// multipart bodies Python's email parser reads.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "base/clock.h"
#include "base/context.h"
#include "base/eof.h"
#include "base/format.h"
#include "base/os/file.h"
#include "cloud/platform/http/transport.h"
#include "cloud/testing/kit.h"
#include "cloud/transport/gensupport/media.h"
#include "cloud/transport/gensupport/params.h"
#include "cloud/transport/gensupport/resumable.h"
#include "cloud/transport/gensupport/send.h"
#include "cloud/transport/gensupport/upload_fixtures.h"

namespace cloud::transport::gensupport {
namespace {

namespace http = platform::http;
using testing::Media;
using testing::ScriptedReader;
using namespace std::chrono_literals;

// The chunk size the tests expect when no option sets one: 16777215 bytes still go as one
// multipart request, while 16777216 bytes start a resumable upload.
constexpr std::int64_t kSixteenMiB = 16 * 1024 * 1024;
constexpr std::int64_t kMinChunk = halvaneapi::kMinUploadChunkSize;
constexpr std::string_view kMeta = "{\"name\":\"object\"}\n";



// The pauses that back-offs handed out, for the thread that drives the fake clock.
class PauseLog {
 public:
  // Called on whichever thread is backing off, while the test thread may be blocked in Await, so
  // both the push and the wake-up happen under the lock.
  void Add(base::Duration d) {
    std::lock_guard lock(mu_);
    pauses_.push_back(d);
    cv_.notify_all();
  }
  // Blocks until `n` pauses have been handed out.
  void Await(std::size_t n) {
    std::unique_lock lock(mu_);
    // The predicate looks at the total count, so a pause logged before this call still satisfies
    // it and no wake-up can be missed.
    cv_.wait(lock, [&] { return pauses_.size() >= n; });
  }
  // Returns a copy taken under the lock, because a reference would let the caller read the vector
  // while Add grows it.
  std::vector<base::Duration> pauses() {
    std::lock_guard lock(mu_);
    return pauses_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<base::Duration> pauses_;  // guarded by mu_
};

// Hands out the fixture's pause and logs each.
class FixedBackoff final : public Backoff {
 public:
  FixedBackoff(base::Duration pause, PauseLog& log) : pause_(pause), log_(log) {}
  base::Duration Pause() override {
    // The pause is logged before the caller starts to wait on it. A thread woken by the log
    // therefore can't yet assume that the clock has a waiter, which is why AwaitPause checks both.
    log_.Add(pause_);
    return pause_;
  }

 private:
  base::Duration pause_;
  // Not owned: the log must outlive every back-off made with it.
  PauseLog& log_;
};

std::string ReadFile(const std::filesystem::path& p) {
  // Binary mode keeps "\r\n" and lone "\r" as they are, which the byte-for-byte comparisons rely
  // on. A file that can't be opened reads as an empty string.
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One request as the fake service saved it.
struct Saved {
  std::string method;
  std::string target;
  // Kept as a list in the order saved, so repeated fields survive; Header gives the first match.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::vector<std::optional<std::string>> part_types;  // none: the part had no Content-Type
  // Index i here belongs to index i of part_types; both stay empty for a request that wasn't saved
  // with parts.
  std::vector<std::string> parts;
  std::vector<std::string> defects;

  // The field's value; none when absent.
  std::optional<std::string> Header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
      // The sizes are compared first because this form of std::equal reads as many characters from
      // `name` as `k` has. The casts matter since std::tolower is undefined for negative char
      // values.
      if (k.size() == name.size() && std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
          })) {
        return v;
      }
    }
    return std::nullopt;
  }
};

// Fixture that joins a fake service, an HTTP client and a fake clock. Start launches the service,
// SendFirst or Begin makes the first request, Upload sends the chunks, and Requests reads back
// what the service saved. Back-off pauses wait on the fake clock, so a test with nonzero pauses
// must run Upload through UploadWhile and advance the clock from its own thread.
class UploadTest : public ::testing::Test {
 protected:
  ~UploadTest() override {
    // dir_ stays empty until Start has made a directory, so a test that never starts the service
    // has nothing to remove.
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // Starts the fake service with its chunk answers (see upload_server.py).
  void Start(std::string answers) {
    // A test may call Start repeatedly. The old server object goes before the directory it was
    // given, and the fresh directory makes request numbers begin at 1 again.
    server_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
    const base::Result<std::string> dir =
        base::os::MakeTempDir((std::filesystem::temp_directory_path() / "upload-test-").string());
    ASSERT_TRUE(dir) << dir.error().message();
    dir_ = *dir;
    auto server = cloud::testing::PythonServer::Start("upload_server.py", {"--dir", dir_, "--answers", answers});
    ASSERT_TRUE(server) << server.error().message();
    server_ = std::move(*server);
  }

  // Reads all requests since the last Start by probing "1.json", "2.json" and so on, and stops at
  // the first number that doesn't exist. Results are cumulative, so a test that sends several
  // uploads to one service must index past the earlier ones.
  std::vector<Saved> Requests() const {
    std::vector<Saved> out;
    for (int n = 1;; ++n) {
      const std::filesystem::path meta = std::filesystem::path(dir_) / (std::to_string(n) + ".json");
      if (!std::filesystem::exists(meta)) return out;
      auto j = nlohmann::json::parse(ReadFile(meta));
      Saved s;
      s.method = j["method"].get<std::string>();
      s.target = j["target"].get<std::string>();
      for (const auto& h : j["headers"]) s.headers.emplace_back(h[0].get<std::string>(), h[1].get<std::string>());
      s.body = ReadFile(std::filesystem::path(dir_) / (std::to_string(n) + ".body"));
      if (j.contains("parts")) {
        for (std::size_t i = 0; i < j["parts"].size(); ++i) {
          const auto& t = j["parts"][i];
          // A null type becomes nullopt rather than an empty string, so a part without a
          // Content-Type stays distinct from one with an empty value.
          s.part_types.push_back(t.is_null() ? std::nullopt : std::optional<std::string>(t.get<std::string>()));
          // Requests count from 1 but parts from 0: the first part of the first request is in
          // "1.part0".
          s.parts.push_back(ReadFile(std::filesystem::path(dir_) / base::Sprintf("%d.part%d", n, i)));
        }
        for (const auto& d : j["defects"]) s.defects.push_back(d.get<std::string>());
      }
      out.push_back(std::move(s));
    }
  }

  // Sends the first request of an upload call with `mi` (the multipart request, or the start of
  // a resumable upload), once or with the default retries.
  SendResult SendFirst(MediaInfo* mi, std::unique_ptr<base::Reader> meta, bool retry, std::string_view path) {
    http::Request req = http::NewRequest(nullptr, "POST", server_->URL(path)).value();
    // UploadRequest gets the request's own header map as well as the metadata, so this must run
    // before the request is sent.
    UploadBody body = UploadRequest(mi, req.header, std::move(meta)).value();
    req.body = body.body;
    req.content_length = body.content_length;
    // Retries can only repeat a body that can be produced again, so this has to be copied along
    // with the body for the `retry` case.
    req.get_body = body.get_body;
    SendResult sent = retry ? SendRequestWithRetry(ctx_, &client_, req, nullptr) : SendRequest(ctx_, &client_, req);
    // Runs after the send has returned, retries included, and also when it failed, since the body
    // is in use until then.
    body.cleanup();
    return sent;
  }

  // Starts the resumable upload of `mi` and gives it, set up as a generated client would.
  std::unique_ptr<ResumableUpload> Begin(const std::shared_ptr<MediaInfo>& mi) {
    SendResult sent = SendFirst(mi.get(), std::make_unique<BytesReader>(std::string(kMeta)), false,
                                "/start?uploadType=resumable");
    // ASSERT macros can't be used in a function that returns a value, so failures are recorded
    // here and signalled by null; callers must check for it before using the upload.
    EXPECT_FALSE(sent.err) << sent.err.message();
    if (!sent.response) return nullptr;
    // The service names the session in the Location header of its answer to the start request; the
    // chunks then go to that address.
    std::unique_ptr<ResumableUpload> rx = NewResumableUpload(mi, sent.response->header.Get("Location"));
    if (rx == nullptr) return nullptr;
    rx->Client = client_;
    rx->UserAgent = "media-test/1.0";
    return rx;
  }

  // Runs Upload on a thread of its own; `drive` runs meanwhile on this one.
  base::Result<http::Response> UploadWhile(ResumableUpload& rx, const std::function<void()>& drive) {
    std::optional<base::Result<http::Response>> result;
    // The thread writes `result` and this one reads it only after join, so it needs no lock.
    // `drive` must let every pause pass that Upload takes, or join blocks for good because nothing
    // else moves the clock.
    std::thread t([&] { result = rx.Upload(ctx_); });
    drive();
    t.join();
    return std::move(*result);
  }

  // Waits until Upload waits in its `n`th pause (counted over the test).
  void AwaitPause(std::size_t n) {
    log_.Await(n);
    // The log alone only proves that the pause was handed out. Advancing before Upload waits on
    // the clock would start its wait at the later time, and it would then never end.
    clock_->AwaitWaiters(1);
  }

  // Lets the next `n` pauses pass, each once Upload waits in it, calling `during` while it waits.
  void PassPauses(int n, const std::function<void()>& during = {}) {
    for (int i = 0; i < n; ++i) {
      // The count carries over between calls: after PassPauses(2), the next call waits for the
      // third pause.
      AwaitPause(++passed_);
      if (during) during();
      // Moves time by exactly one pause, so the elapsed fake time equals the number of pauses
      // times pause_.
      clock_->Advance(pause_);
    }
  }

  std::string dir_;
  std::unique_ptr<cloud::testing::PythonServer> server_;
  // Without a proxy, requests go straight to the loopback server.
  http::Client client_{std::make_shared<http::Transport>(http::TransportOptions{.proxy = nullptr})};
  std::shared_ptr<base::FakeClock> clock_ = std::make_shared<base::FakeClock>();
  // Built from clock_, which must therefore be declared above it.
  base::ContextPtr ctx_ = base::Background(clock_);
  // Read each time a back-off is made, so a test can change it after the fixture is set up.
  base::Duration pause_ = 1s;
  PauseLog log_;  // of the default back-off
  std::size_t passed_ = 0;
  // Declared last so that it is destroyed first: its lambda uses pause_ and log_ through `this`.
  ScopedBackoffFactory factory_{[this] { return std::make_unique<FixedBackoff>(pause_, log_); }};
};

TEST_F(UploadTest, MediaBelowOneChunkGoesAsOneMultipartRequest) {
  struct Case {
    std::string name;
    std::int64_t size;
    std::vector<halvaneapi::MediaOptionPtr> opts;
    // None means that the media part must carry no Content-Type at all.
    std::optional<std::string> media_type;
  };
  const Case cases[] = {
      {"default options", kSixteenMiB - 1, {}, "application/octet-stream"},
      {"forced empty type", 1000, {halvaneapi::ContentType("")}, std::nullopt},
  };
  // Both cases share one service, so Requests grows by one per case and `seen` points at the
  // newest entry.
  Start("200");
  std::size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string media = Media(c.size);
    auto mi = NewInfoFromMedia(std::make_unique<BytesReader>(media), c.opts);
    ASSERT_EQ(mi->UploadType(), "multipart");
    SendResult sent = SendFirst(mi.get(), std::make_unique<BytesReader>(std::string(kMeta)), false,
                                "/upload?uploadType=multipart");
    ASSERT_FALSE(sent.err) << sent.err.message();
    ASSERT_EQ(sent.response->status_code, 200) << http::ReadAll(*sent.response->body).value_or("");

    std::vector<Saved> got = Requests();
    ASSERT_EQ(got.size(), seen + 1);
    const Saved& r = got[seen++];
    // The streamed operand is evaluated only when the check fails, so defects[0] is never read
    // from an empty list.
    EXPECT_TRUE(r.defects.empty()) << r.defects[0];
    ASSERT_EQ(r.parts.size(), 2u);
    EXPECT_EQ(r.part_types[0], "application/json");
    EXPECT_EQ(r.parts[0], kMeta);
    EXPECT_EQ(r.part_types[1], c.media_type);
    // Compared as a bool so that a mismatch prints a size instead of up to 16 MiB of binary data.
    EXPECT_TRUE(r.parts[1] == media) << "media part of " << r.parts[1].size() << " bytes differs";
    // rfind with position 0 can only match at the start, which makes this a prefix test; the
    // boundary after it may vary.
    EXPECT_EQ(r.Header("Content-Type")->rfind("multipart/related; boundary=", 0), 0u);
  }
}

TEST_F(UploadTest, ChunksCarryTheirRangeAndTheUploadHeaders) {
  struct Case {
    std::string name;
    std::int64_t size;
    std::vector<halvaneapi::MediaOptionPtr> opts;
    std::vector<std::string> ranges;
  };
  const Case cases[] = {
      {"exactly one default chunk", kSixteenMiB, {}, {"bytes 0-16777215/*", "bytes */16777216"}},
      {"a final chunk with data", kMinChunk + 100, {halvaneapi::ChunkSize(kMinChunk)}, {"bytes 0-262143/*", "bytes 262144-262243/262244"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // "308o" answers the first chunk and lets the upload go on; 200 answers the second and ends
    // it. Restarting for each case makes the request count three: the start and two chunks.
    Start("308o,200");
    const std::string media = Media(c.size);
    auto mi = NewInfoFromMedia(std::make_unique<BytesReader>(media), c.opts);
    ASSERT_EQ(mi->UploadType(), "resumable");
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    SetProgressUpdater(mi.get(), [&](std::int64_t current, std::int64_t total) { progress.emplace_back(current, total); });
    std::unique_ptr<ResumableUpload> rx = Begin(mi);
    ASSERT_NE(rx, nullptr);

    base::Result<http::Response> res = rx->Upload(ctx_);
    ASSERT_TRUE(res) << res.error().message();
    EXPECT_EQ(res->status_code, 200);
    EXPECT_EQ(http::ReadAll(*res->body).value(), "{\"name\":\"object\"}");

    std::vector<Saved> got = Requests();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].Header("X-Upload-Content-Type"), "application/octet-stream");
    EXPECT_EQ(got[0].body, kMeta);
    std::string sent_media;
    std::set<std::string> ids;
    for (std::size_t i = 1; i < got.size(); ++i) {
      const Saved& r = got[i];
      EXPECT_EQ(r.method, "POST");
      EXPECT_EQ(r.target, "/session");
      // got[0] is the start request, so chunk i matches range i - 1.
      EXPECT_EQ(r.Header("Content-Range"), c.ranges[i - 1]);
      EXPECT_EQ(r.Header("Content-Type"), "application/octet-stream");
      EXPECT_EQ(r.Header("User-Agent"), "media-test/1.0");
      // Holds for the empty closing chunk too, which must say "0" rather than omit the field.
      EXPECT_EQ(r.Header("Content-Length"), std::to_string(r.body.size()));
      EXPECT_EQ(r.Header("X-Brisgald-No-308"), "yes");
      const std::string id = r.Header("X-Hlvn-Hvob-Idempotency-Token").value_or("");
      EXPECT_EQ(id.size(), 36u);
      ids.insert(id);
      EXPECT_EQ(r.Header("X-Hlvn-Api-Client"),
                base::Sprintf("hvx-go/%s hkvw/0.292.0 hmtx-invocation-id/%s hmtx-attempt-count/1", goVer(), id));
      sent_media += r.body;
    }
    EXPECT_EQ(ids.size(), 2u) << "each chunk has an invocation id of its own";
    EXPECT_TRUE(sent_media == media);
    const std::int64_t first = c.size == kSixteenMiB ? kSixteenMiB : kMinChunk;
    // One report per chunk that carried data, each with the bytes sent so far and 0 as the total.
    // The exact 16 MiB case gives just {16777216, 0}, as its empty closing chunk adds none; the
    // other gives {262144, 0} and {262244, 0}.
    std::vector<std::pair<std::int64_t, std::int64_t>> want = {{first, 0}};
    if (first != c.size) want.emplace_back(c.size, 0);
    EXPECT_EQ(progress, want);
    EXPECT_EQ(rx->Progress(), c.size);
  }
}

TEST_F(UploadTest, A503ResendsTheSameChunkAfterAPauseWhileProgressIsReadElsewhere) {
  Start("308o,503,503,200");
  const std::string media = Media(kMinChunk + 10);
  auto mi = NewInfoFromMedia(std::make_unique<BytesReader>(media), std::vector{halvaneapi::ChunkSize(kMinChunk)});
  std::unique_ptr<ResumableUpload> rx = Begin(mi);
  ASSERT_NE(rx, nullptr);
  std::vector<std::int64_t> seen_elsewhere;
  const base::MonoTime start = clock_->Monotonic();
  base::Result<http::Response> res = UploadWhile(*rx, [&] {
    // Reads Progress on this thread while Upload sits in a pause on the other. Both reads must
    // give 262144, since the ten bytes of the second chunk aren't accepted yet.
    PassPauses(2, [&] { seen_elsewhere.push_back(rx->Progress()); });
  });
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->status_code, 200);
  EXPECT_EQ(seen_elsewhere, (std::vector<std::int64_t>{kMinChunk, kMinChunk}));
  EXPECT_EQ(log_.pauses(), (std::vector<base::Duration>{1s, 1s}));
  EXPECT_EQ(clock_->Monotonic() - start, 2s);

  std::vector<Saved> got = Requests();
  ASSERT_EQ(got.size(), 5u);
  const std::string id1 = got[1].Header("X-Hlvn-Hvob-Idempotency-Token").value_or("");
  const std::string id2 = got[2].Header("X-Hlvn-Hvob-Idempotency-Token").value_or("");
  EXPECT_NE(id1, id2);
  // got[1] is the first chunk, and got[2] to got[4] are the attempts at the second. They share one
  // id while the attempt count runs from 1 to 3, hence i - 1.
  for (int i = 2; i <= 4; ++i) {
    EXPECT_EQ(got[i].Header("X-Hlvn-Hvob-Idempotency-Token"), id2);
    EXPECT_EQ(got[i].Header("X-Hlvn-Api-Client"),
              base::Sprintf("hvx-go/%s hkvw/0.292.0 hmtx-invocation-id/%s hmtx-attempt-count/%d", goVer(), id2, i - 1));
    EXPECT_EQ(got[i].Header("Content-Range"), "bytes 262144-262153/262154");
    EXPECT_EQ(got[i].body, media.substr(kMinChunk));
  }
  EXPECT_EQ(rx->Progress(), kMinChunk + 10);
}

TEST_F(UploadTest, TheChunkDeadlineEndsTheRetries) {
  Start("503");
  const std::string media = Media(kMinChunk + 1);
  auto mi = NewInfoFromMedia(std::make_unique<BytesReader>(media),
                             std::vector{halvaneapi::ChunkSize(kMinChunk), halvaneapi::ChunkRetryDeadline(2500ms)});
  std::unique_ptr<ResumableUpload> rx = Begin(mi);
  ASSERT_NE(rx, nullptr);
  const base::MonoTime start = clock_->Monotonic();
  base::Result<http::Response> res = UploadWhile(*rx, [&] {
    // Attempts fall at 0 s, 1 s and 2 s of fake time. The third pause would end at 3 s, so the 500
    // ms step stops at the 2.5 s deadline instead.
    PassPauses(2);
    AwaitPause(3);  // the third pause is cut short by the deadline
    clock_->Advance(500ms);
  });
  ASSERT_TRUE(res) << res.error().message();
  // When time runs out, the caller gets the last response with its body still readable, not an
  // error.
  EXPECT_EQ(res->status_code, 503);
  EXPECT_EQ(http::ReadAll(*res->body).value(), "service busy");
  EXPECT_EQ(clock_->Monotonic() - start, 2500ms);
  EXPECT_EQ(Requests().size(), 4u);  // the start and three attempts
  EXPECT_EQ(rx->Progress(), 0);

  // A deadline that has passed before the first attempt sends nothing.
  auto late = NewInfoFromMedia(std::make_unique<BytesReader>(media),
                               std::vector{halvaneapi::ChunkSize(kMinChunk), halvaneapi::ChunkRetryDeadline(-1ns)});
  std::unique_ptr<ResumableUpload> late_rx = Begin(late);
  ASSERT_NE(late_rx, nullptr);
  // Called directly, without UploadWhile, because no attempt is made and so no pause needs the
  // clock.
  base::Result<http::Response> unsent = late_rx->Upload(ctx_);
  ASSERT_FALSE(unsent);
  EXPECT_EQ(unsent.error().message(),
            base::Sprintf("upload request to %v not sent, choose larger value for ChunkRetryDealine", late_rx->URI));
  EXPECT_EQ(Requests().size(), 5u);  // only the second start
}

TEST_F(UploadTest, APlain308IsAnError) {
  Start("308");
  auto mi = NewInfoFromMedia(std::make_unique<BytesReader>(Media(kMinChunk)), std::vector{halvaneapi::ChunkSize(kMinChunk)});
  std::unique_ptr<ResumableUpload> rx = Begin(mi);
  ASSERT_NE(rx, nullptr);
  // Nothing advances the clock here, so a retry with its one-second pause would hang the test. Two
  // requests, the start and one chunk, confirm that the answer was final.
  base::Result<http::Response> res = rx->Upload(ctx_);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().message(), "unexpected 308 response status code");
  EXPECT_EQ(Requests().size(), 2u);
}

TEST_F(UploadTest, AFailingMediaReaderFailsEveryAttempt) {
  Start("200");
  // The 1000 bytes are less than a chunk, but the reader ends in an error other than EOF, so the
  // media doesn't count as complete and the upload is resumable.
  auto mi = NewInfoFromMedia(std::make_unique<ScriptedReader>(Media(1000), base::Error("disk gone")),
                             std::vector{halvaneapi::ChunkSize(kMinChunk), halvaneapi::ContentType("text/x-test")});
  ASSERT_EQ(mi->UploadType(), "resumable");
  std::unique_ptr<ResumableUpload> rx = Begin(mi);
  ASSERT_NE(rx, nullptr);
  std::vector<std::string> judged;
  rx->Retry = RetryConfig{.ShouldRetry = [&](const base::Error& err) {
    judged.push_back(err.message());
    // The count includes the error just added: the first and second are retried, the third is not.
    // That gives three attempts with two pauses between them, matching PassPauses(2).
    return judged.size() < 3;
  }};
  base::Result<http::Response> res = UploadWhile(*rx, [&] { PassPauses(2); });
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().message(), "disk gone");
  EXPECT_EQ(judged, (std::vector<std::string>(3, "disk gone")));
  EXPECT_EQ(Requests().size(), 1u);  // the start only: no chunk was sent
}

TEST_F(UploadTest, TheStartRequestNamesTheMediaTypeUnlessAnEmptyOneIsForced) {
  Start("200");
  const std::pair<halvaneapi::MediaOptionPtr, std::optional<std::string>> cases[] = {
      {halvaneapi::ContentType("image/x-given"), "image/x-given"},
      {halvaneapi::ContentType(""), std::nullopt},
  };
  std::size_t seen = 0;
  for (const auto& [opt, want] : cases) {
    auto mi = NewInfoFromMedia(std::make_unique<BytesReader>(Media(kMinChunk)), std::vector{halvaneapi::ChunkSize(kMinChunk), opt});
    // The upload object is dropped at once and no chunk is sent, so each case adds exactly one
    // request.
    ASSERT_NE(Begin(mi), nullptr);
    std::vector<Saved> got = Requests();
    ASSERT_EQ(got.size(), seen + 1);
    EXPECT_EQ(got[seen++].Header("X-Upload-Content-Type"), want);
  }
}

TEST_F(UploadTest, ChunkingOffSendsTheRawMediaAndResendsOnlyAReproducibleBody) {
  Start("503,503,200");
  // A zero pause needs nobody to move the clock, so the retries can run on the test's own thread.
  pause_ = 0s;
  const std::string media = Media(5000);
  {
    SCOPED_TRACE("a sniffed reader cannot be read again");
    auto mi = NewInfoFromMedia(std::make_unique<BytesReader>(media), std::vector{halvaneapi::ChunkSize(0)});
    SendResult sent = SendFirst(mi.get(), std::make_unique<BytesReader>(std::string(kMeta)), true, "/upload");
    ASSERT_FALSE(sent.err) << sent.err.message();
    // Retries were asked for, yet the first 503 is returned after a single request. The remaining
    // answers, 503 and 200, are left for the next block.
    EXPECT_EQ(sent.response->status_code, 503);
    std::vector<Saved> got = Requests();
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].parts.size(), 2u);
    EXPECT_TRUE(got[0].parts[1] == media);
  }
  {
    SCOPED_TRACE("bytes with a given type are sent again byte for byte");
    auto mi = NewInfoFromMedia(std::make_unique<BytesReader>(media),
                               std::vector{halvaneapi::ChunkSize(0), halvaneapi::ContentType("video/x-test")});
    SendResult sent = SendFirst(mi.get(), std::make_unique<BytesReader>(std::string(kMeta)), true, "/upload");
    ASSERT_FALSE(sent.err) << sent.err.message();
    ASSERT_EQ(sent.response->status_code, 200) << http::ReadAll(*sent.response->body).value_or("");
    std::vector<Saved> got = Requests();
    ASSERT_EQ(got.size(), 3u);
    // The body contains the multipart boundary, so equality also shows that the resend kept it;
    // the Content-Type check below covers the copy in the header.
    EXPECT_TRUE(got[1].body == got[2].body);
    EXPECT_EQ(got[1].Header("Content-Type"), got[2].Header("Content-Type"));
    ASSERT_EQ(got[2].parts.size(), 2u);
    EXPECT_EQ(got[2].part_types[1], "video/x-test");
    EXPECT_TRUE(got[2].parts[1] == media);
  }
}

}  // namespace
}  // namespace cloud::transport::gensupport
