/*
 * Checks which outcomes of a request are tried again, how many retries are granted and how the
 * pauses between them grow. The connection classifier and the random draw are passed in as
 * functions, so the results depend on neither a network nor chance. ShouldRetry is tested by a
 * table, while the Backoff tests fix the draw at its lowest or highest result to pin both ends of
 * a pause.
 */
#include "cloud/auth/metadata/internal/retry.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "base/context.h"
#include "base/eof.h"
#include "base/format.h"
#include "cloud/platform/http/errors.h"

namespace cloud::auth::metadata::internal {
namespace {

using std::chrono::milliseconds;
namespace http = platform::http;

TEST(ShouldRetryTest, Outcomes) {
  const base::Error eof = base::kErrUnexpectedEOF;
  const base::Error refused = http::MakeTransportError("GET", "http://127.0.0.1:1/", "dial tcp: connection refused",
                                                       base::MakeSystemError(ECONNREFUSED));
  const base::Error temporary = http::MakeTransportError("GET", "http://127.0.0.1:1/", "i/o timeout", {}, 28, true);
  const base::Error final_tls = http::MakeTransportError("GET", "https://127.0.0.1:1/", "tls: bad certificate");
  struct Case {
    std::string name;
    int status;
    base::Error err;
    bool want;
  };
  // Status 0 goes with the cases that have an error and no response. 599 and 600 sit on either
  // side of the upper end of the retried range.
  const Case cases[] = {
      {"500", 500, {}, true},
      {"599", 599, {}, true},
      {"429", 429, {}, true},
      {"600", 600, {}, false},
      {"404", 404, {}, false},
      {"403", 403, {}, false},
      {"unexpected EOF", 0, eof, true},
      {"unexpected EOF, wrapped", 0, base::Errorf("read body: %w", eof), true},
      {"a connection error by the system's classifier", 0, refused, true},
      {"temporary", 0, temporary, true},
      {"temporary, wrapped", 0, base::Errorf("outer: %w", temporary), true},
      {"deadline", 0, base::kErrDeadlineExceeded, true},
      {"canceled", 0, base::kErrCanceled, false},
      {"final", 0, final_tls, false},
      {"plain EOF", 0, base::kErrEOF, false},
  };
  // A stand-in for the platform's classifier of connection errors (which answers by the system:
  // yes for a refused connection on POSIX, never on Windows): every system error is one.
  const auto classifier = [](const base::Error& e) { return dynamic_cast<const base::SystemError*>(e.detail()) != nullptr; };
  for (const Case& c : cases) {
    EXPECT_EQ(ShouldRetry(c.status, c.err, classifier), c.want) << c.name;
  }
  // Without the system's classifier a refused connection is final.
  EXPECT_FALSE(ShouldRetry(0, refused, nullptr));
}

TEST(RetryerTest, GrantsFiveRetriesWithDoublingCeilings) {
  std::vector<std::int64_t> ceilings;
  Retryer retryer(Backoff([&](std::int64_t n) {
                    ceilings.push_back(n);
                    return n - 1;
                  }),
                  http::IsConnectionError);
  // A refused outcome must not use up a step: the pauses collected below still begin at 100 ms.
  EXPECT_FALSE(retryer.Retry(200, {}).has_value());
  std::vector<base::Duration> pauses;
  while (auto pause = retryer.Retry(503, {})) pauses.push_back(*pause);
  // The draw returns n - 1 and a pause is one nanosecond more than the draw, so each pause equals
  // its ceiling.
  const std::vector<base::Duration> want = {milliseconds(100), milliseconds(200), milliseconds(400), milliseconds(800),
                                            milliseconds(1600)};
  EXPECT_EQ(pauses, want);
}

TEST(BackoffTest, PausesLieBetweenOneNanosecondAndTheCeilingWhichStopsAtThirtySeconds) {
  Backoff smallest([](std::int64_t) { return 0; });
  EXPECT_EQ(smallest.Pause(), base::Duration(1));
  Backoff largest([](std::int64_t n) { return n - 1; });
  base::Duration last{};
  // Doubling from 100 ms gives 25.6 s at the ninth pause and would give 51.2 s at the tenth, so
  // twelve pauses run well past the cap.
  for (int i = 0; i < 12; ++i) last = largest.Pause();
  EXPECT_EQ(last, std::chrono::seconds(30));
}

}  // namespace
}  // namespace cloud::auth::metadata::internal
