// The Transport over libcurl's multi interface.
//
// One thread at a time drives the multi handle (and so the connection cache): it adds
// transfers, drives them, applies pauses and removals that other threads ask for, and watches
// the context of every transfer in flight. That is the transport's loop thread, except while one
// response body is the only transfer in flight: its reader then drives the handle itself, from
// inside its own reads, and the loop thread stands aside (see "Reader-driven transfers" below).
//
// Received bytes are handed to the reader in blocks: the write callback appends them to the
// transfer's buffer and wakes a waiting reader only once a block has gathered, or at the end of a
// round of the loop that left the transfer's socket drained (the round read less than a full
// receive buffer), so that a slow or finished stream's last bytes are not held back; the reader
// takes the whole buffer at once by swapping it for its own emptied one, and copies out of that
// without the lock. A waiting reader is woken after the lock is released, so that it does not
// wake only to wait for the lock. Waking a thread costs far more than moving a block (on a
// virtual machine a cross-processor interrupt), so a bulk read wakes its reader once a block.
//
// Reader-driven transfers: a reader that finds no bytes asks the loop thread for the handle. The
// loop thread hands it over (through the transfer's condition variable, the wake the reader
// waits for anyway) when that transfer is the only one in flight and nothing else is queued, and
// then waits aside. From then on each read that finds no bytes runs rounds of the loop on its
// own thread: the write callback copies straight into the caller's buffer and appends only what
// does not fit to the transfer's buffer, which the next read takes first. Once the caller's
// buffer is full it pauses receiving until the next read: libcurl would otherwise go on reading
// the socket while it is readable, and every byte read ahead would be copied twice (into the
// transfer's buffer and out of it) through a buffer that outgrows the processor's cache. A bulk
// read so costs no wake-up and no hand-over between processors, and copies twice only what one
// socket read brings beyond the caller's buffer. The reader keeps the handle between its reads
// and gives it back when its transfer ends or is closed, when another transfer or request
// arrives, or when it has not read for one context-poll period (the loop thread then takes it
// back, so that contexts and time-outs are watched while nobody reads).
//
// Flow control: the write callback stops taking bytes (CURL_WRITEFUNC_PAUSE) once a transfer
// holds kHighWater unread bytes, and a reader driving its transfer pauses it whenever its buffer
// is full; a Read that takes the bytes, or finds none while paused, asks the loop to resume.
// A request body from a stream is pumped by a thread of its own into a bounded buffer, since a
// stream's Read may block and the loop thread must not.
#include "cloud/platform/http/transport.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/pem.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "base/eof.h"
#include "base/format.h"
#include "base/os/socket.h"
#include "cloud/deployment/deployment.h"
#include "cloud/platform/http/errors.h"
#include "cloud/platform/http/init.h"
#include "cloud/platform/http/response_head.h"
#include "cloud/platform/roots/roots.h"
#include "crypto/x509.h"

namespace cloud::platform::http {
namespace {

constexpr std::size_t kHighWater = 1 << 20;
constexpr std::size_t kLowWater = 256 << 10;
// A waiting reader is woken as soon as this many bytes have gathered.
constexpr std::size_t kWakeBlock = 512 << 10;
constexpr std::size_t kPumpChunk = 64 << 10;
// A reader asks for the multi handle at its first wait for bytes and then at every this many.
constexpr std::uint64_t kAskEvery = 16;
// libcurl's receive buffer per transfer: each socket read takes up to this much, handed to the
// write callback in pieces of at most 16 KiB. The size of a bulk reader's usual buffer, so that
// one socket read fills a driving reader's buffer with nothing left to copy twice (a larger one
// saves system calls but leaves most of each read waiting in the transfer's buffer; libcurl's
// default of 16 KiB makes a bulk read cost four times the calls).
constexpr long kReceiveBuffer = 64 << 10;
// How often the loop looks at the contexts of transfers in flight.
constexpr long kContextPollMs = 10;

// libcurl takes its numbers as long, which has 32 bits on Windows: a count beyond is capped there,
// not wrapped.
long CurlLong(std::int64_t count) {
  return static_cast<long>(std::clamp<std::int64_t>(count, std::numeric_limits<long>::min(), std::numeric_limits<long>::max()));
}

long Millis(base::Duration d) { return CurlLong(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()); }

long Seconds(base::Duration d) { return CurlLong(std::chrono::duration_cast<std::chrono::seconds>(d).count()); }

// Lower-cases curl's leading capital ("Failed to connect" reads "failed to connect" after our
// prefix), but leaves a first word that is a name or an acronym ("SSL:", "OpenSSL/3.0") as it is.
std::string LowerFirst(std::string s) {
  const size_t word_end = std::min(s.find_first_of(" :/"), s.size());
  const bool name = std::any_of(s.begin() + std::min<size_t>(1, s.size()), s.begin() + word_end,
                                [](unsigned char c) { return std::isupper(c) != 0; });
  if (!s.empty() && !name) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

// The error of curl's OS error number `code` (a Winsock code on Windows, an errno value
// elsewhere): its detail's errno_value is the errno meaning on every system.
base::Error OSError(int code) { return base::os::SocketError::FromCode(code).ToError(); }

std::string ErrnoText(const base::Error& sys) {
  std::string s = sys.message();
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool IsTemporaryErrno(int e) {
  return e == EINTR || e == EMFILE || e == ENFILE || e == ECONNRESET || e == ECONNABORTED || e == EAGAIN ||
         e == ETIMEDOUT;
}

// The state of a request body pumped from a stream.
struct Pump {
  std::mutex mu;
  std::condition_variable cv;
  std::string buf;       // guarded by mu
  bool eof = false;      // guarded by mu
  base::Error err;       // guarded by mu
  bool stopped = false;  // guarded by mu: the transfer is gone
};

}  // namespace

// One request and its response, shared by the caller's thread (RoundTrip, then the body) and the
// loop thread.
struct Transfer {
  ~Transfer() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (headers != nullptr) curl_slist_free_all(headers);
    if (connect_to != nullptr) curl_slist_free_all(connect_to);
    if (pump) {
      std::lock_guard<std::mutex> l(pump->mu);
      pump->stopped = true;
      pump->cv.notify_all();
    }
  }

  std::weak_ptr<Transport::Impl> impl;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  curl_slist* connect_to = nullptr;
  std::string method;
  std::string url_text;   // as sent
  std::string host_port;  // for error texts
  std::string hostname;
  base::ContextPtr ctx;
  char errbuf[CURL_ERROR_SIZE] = {};

  // Request body: bytes in memory, or a pump.
  std::string body_bytes;
  std::size_t body_offset = 0;
  std::shared_ptr<Pump> pump;
  std::atomic<bool> read_paused{false};

  // TLS settings (read on the loop thread during the handshake).
  const std::optional<std::string>* root_cas_pem = nullptr;
  const ClientCertificateFunc* client_certificate = nullptr;
  const TLSContextFunc* tls_context = nullptr;
  base::Error certificate_err;  // loop thread only until finished
  base::Error tls_context_err;  // loop thread only until finished
  base::Error roots_err;        // loop thread only until finished: the system's roots were unreadable
  // The connection is ready and the request about to go out (loop thread only until finished).
  bool request_started = false;

  // Header parsing (loop thread only).
  ResponseHeadReader head_reader;

  // Shared state.
  std::mutex mu;
  std::condition_variable cv;
  bool headers_done = false;           // guarded by mu
  ResponseHead head;                   // set before headers_done
  std::string data;                    // guarded by mu: received, not yet taken by the reader
  bool reader_waiting = false;         // guarded by mu: the body's Read waits on cv for bytes
  bool unannounced = false;            // guarded by mu: bytes came since a waiting reader was woken
  std::size_t round_bytes = 0;         // guarded by mu: bytes received in the loop's current round
  std::int64_t received = 0;           // guarded by mu
  bool write_paused = false;           // guarded by mu
  bool resume_asked = false;           // guarded by mu
  bool finished = false;               // guarded by mu
  base::Error err;                     // guarded by mu: set with finished on failure
  bool closed = false;                 // guarded by mu
  // While this transfer's reader drives the multi handle inside a Read: the caller's buffer, which
  // the write callback fills before it appends to `data` (only while `data` is empty, so that the
  // bytes stay in order), and how much of it is filled.
  std::uint8_t* direct = nullptr;      // guarded by mu
  std::size_t direct_room = 0;         // guarded by mu
  std::size_t direct_got = 0;          // guarded by mu

  // Marks the bytes received so far announced (mu held); true when a waiting reader must be
  // woken, which the caller does once it has released mu.
  bool AnnounceData() {
    unannounced = false;
    return reader_waiting;
  }
};

class Transport::Impl : public std::enable_shared_from_this<Transport::Impl> {
 public:
  explicit Impl(const TransportOptions& options) : options_(options) {}

  // The handle that the transport and its response bodies share: when the last of them goes,
  // the loop stops, and the loop's own reference lets it finish the round it is in even when
  // that last owner went on the loop thread itself (a request's context can own the client).
  static std::shared_ptr<Impl> NewHandle(const TransportOptions& options) {
    auto core = std::make_shared<Impl>(options);
    Impl* raw = core.get();
    return std::shared_ptr<Impl>(raw, [core = std::move(core)](Impl*) mutable {
      core->Stop();
      core.reset();
    });
  }

  ~Impl() {
    for (auto& [easy, t] : active_) {
      curl_multi_remove_handle(multi_, easy);
      Finish(*t, base::Error(kErrClosed));
    }
    active_.clear();
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
  }

  const TransportOptions& options() const { return options_; }

  // Hands `t` to the loop thread, starting it on first use.
  void Submit(const std::shared_ptr<Transfer>& t) {
    std::lock_guard<std::mutex> l(mu_);
    if (multi_ == nullptr) {
      multi_ = NewMulti();
      loop_ = std::thread([self = shared_from_this()] { self->Run(); });
    }
    to_add_.push_back(t);
    WakeDriverLocked();
  }

  // Asks the loop to drop `t` (its reader closed it early).
  void Remove(const std::shared_ptr<Transfer>& t) {
    std::lock_guard<std::mutex> l(mu_);
    to_remove_.push_back(t);
    WakeDriverLocked();
  }

  // Asks the loop to resume a paused transfer. A reader that holds the handle resumes its own
  // transfer in its next drive, so it wakes nobody for that.
  void Resume(const std::shared_ptr<Transfer>& t) {
    std::lock_guard<std::mutex> l(mu_);
    to_resume_.push_back(t);
    if (driver_.load(std::memory_order_relaxed) != t.get()) WakeDriverLocked();
  }

  void CloseIdle() {
    std::lock_guard<std::mutex> l(mu_);
    close_idle_ = true;
    if (multi_ != nullptr) WakeDriverLocked();
  }

  // Ends the loop: joins it, or lets it run out on its own when called from the loop itself.
  void Stop() {
    {
      // Under the lock, like every wake-up: the loop replaces the multi handle under it.
      std::lock_guard<std::mutex> l(mu_);
      stop_ = true;
      loop_cv_.notify_all();
      if (multi_ != nullptr) curl_multi_wakeup(multi_);
    }
    if (!loop_.joinable()) return;
    if (loop_.get_id() == std::this_thread::get_id()) {
      loop_.detach();
    } else {
      loop_.join();
    }
  }

  // Marks `t` finished with `err` (empty: success) and wakes its waiters.
  static void Finish(Transfer& t, base::Error err) {
    std::lock_guard<std::mutex> l(t.mu);
    if (t.finished) return;
    t.finished = true;
    t.err = std::move(err);
    t.cv.notify_all();
  }

  // ---- Reader-driven transfers (called by the reader of `t`'s body) ----

  // Whether `t`'s reader has been handed the multi handle. Read with or without t.mu; it turns
  // true only before the hand-over's notification of t.cv.
  bool HandedTo(const Transfer& t) const { return driver_.load(std::memory_order_acquire) == &t; }
  // Asks the loop thread to hand the multi handle to `t`'s reader; the answer, when it is yes,
  // comes as a notification of t.cv.
  void AskToDrive(Transfer& t) {
    std::lock_guard<std::mutex> l(mu_);
    if (multi_ == nullptr || stop_ || driver_.load(std::memory_order_relaxed) != nullptr) return;
    claim_ = &t;
    curl_multi_wakeup(multi_);
  }
  // Drives the multi handle, with `buf` taking `t`'s bytes first, until `t` has bytes for the
  // reader, has finished or is closed; returns how many bytes went straight into `buf`. Returns
  // nullopt, having done nothing, when the reader does not hold the handle (any more).
  // REQUIRES: t.mu not held.
  std::optional<std::size_t> DriveInto(Transfer& t, std::span<std::uint8_t> buf);
  // `t`'s body is closed: a reader that holds the handle between its reads gives it back.
  void Release(Transfer& t) {
    std::lock_guard<std::mutex> l(mu_);
    if (claim_ == &t) claim_ = nullptr;
    if (driver_.load(std::memory_order_relaxed) == &t && !driving_) GiveBackLocked();
  }

 private:
  CURLM* NewMulti() const {
    CURLM* m = curl_multi_init();
    curl_multi_setopt(m, CURLMOPT_MAXCONNECTS, static_cast<long>(std::max(options_.max_idle_conns, 1)));
    curl_multi_setopt(m, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(std::max(options_.max_conns_per_host, 0)));
    curl_multi_setopt(m, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX));
    return m;
  }

  // Something waits in the queues for the driver (mu_ held), other than a resumption of the
  // transfer whose reader holds the handle.
  bool QueuedLocked() const {
    const Transfer* driver = driver_.load(std::memory_order_relaxed);
    return !to_add_.empty() || !to_remove_.empty() || close_idle_ ||
           std::any_of(to_resume_.begin(), to_resume_.end(), [&](const auto& t) { return t.get() != driver; });
  }
  // Wakes whichever thread drives (mu_ held): a reader or the loop thread in curl_multi_poll, and
  // the loop thread waiting aside, which takes the handle back if the reader is not reading.
  void WakeDriverLocked() {
    curl_multi_wakeup(multi_);
    if (driver_.load(std::memory_order_relaxed) != nullptr) loop_cv_.notify_all();
  }
  // The loop thread drives again (mu_ held).
  void GiveBackLocked() {
    driver_.store(nullptr, std::memory_order_release);
    loop_cv_.notify_all();
  }

  void Run();
  // While a reader holds the handle: waits aside until it gives the handle back, or takes it back
  // when the reader is not inside a drive and either work is queued or no drive began for a whole
  // context-poll period. Returns with the loop thread driving, or stop_ set.
  void WaitAside(std::unique_lock<std::mutex>& l);
  // After a round of the loop thread: hands the multi handle to the reader that asked for it when
  // its transfer is the only one in flight and nothing is queued; true when it did.
  bool HandOver();
  // One round (driver only): applies what other threads asked, runs curl_multi_perform, wakes
  // readers whose sockets were drained, and finishes ended transfers and those whose context ended.
  void Round();
  // Waits (driver only) for socket activity, a wake-up or libcurl's own next time-out, but at most
  // `max_ms` (negative: no bound but libcurl's, and 1 s when it has none).
  void Poll(long max_ms);
  base::Error MapResult(Transfer& t, CURLcode code);

  const TransportOptions options_;
  std::mutex mu_;  // guards the queues, stop_, close_idle_, the hand-over state, and the creation of multi_ and loop_
  std::vector<std::shared_ptr<Transfer>> to_add_, to_remove_, to_resume_;
  bool stop_ = false;
  bool close_idle_ = false;
  CURLM* multi_ = nullptr;
  std::thread loop_;

  // The hand-over of the multi handle to a reader.
  std::condition_variable loop_cv_;       // wakes the loop thread waiting aside
  Transfer* claim_ = nullptr;             // guarded by mu_: the transfer whose reader asked for the handle
  std::atomic<Transfer*> driver_{nullptr};  // written under mu_: the transfer whose reader holds the handle
  bool driving_ = false;                  // guarded by mu_: that reader is inside DriveInto
  std::uint64_t drives_ = 0;              // guarded by mu_: drives begun, which tell the loop the reader still reads

  // The driver's own state (the loop thread, or the reader holding the handle).
  std::map<CURL*, std::shared_ptr<Transfer>> active_;  // the transfers in the multi handle
  std::vector<std::shared_ptr<Transfer>> adds_, removes_, resumes_;
  bool close_idle_pending_ = false;
};

void Transport::Impl::Run() {
  while (true) {
    {
      std::unique_lock<std::mutex> l(mu_);
      WaitAside(l);
      if (stop_) return;
    }
    Round();
    if (HandOver()) continue;
    Poll(active_.empty() ? -1 : kContextPollMs);
  }
}

void Transport::Impl::WaitAside(std::unique_lock<std::mutex>& l) {
  while (driver_.load(std::memory_order_relaxed) != nullptr && !stop_) {
    if (!driving_ && QueuedLocked()) {
      GiveBackLocked();
      return;
    }
    const std::uint64_t seen = drives_;
    const bool timed_out =
        loop_cv_.wait_for(l, std::chrono::milliseconds(kContextPollMs)) == std::cv_status::timeout;
    if (timed_out && driver_.load(std::memory_order_relaxed) != nullptr && !driving_ && drives_ == seen) {
      GiveBackLocked();
      return;
    }
  }
}

bool Transport::Impl::HandOver() {
  std::shared_ptr<Transfer> t;
  {
    std::lock_guard<std::mutex> l(mu_);
    Transfer* asked = std::exchange(claim_, nullptr);
    if (asked == nullptr || stop_ || QueuedLocked() || close_idle_pending_ || active_.size() != 1 ||
        active_.begin()->second.get() != asked) {
      return false;
    }
    t = active_.begin()->second;
    driver_.store(asked, std::memory_order_release);
  }
  // Under t->mu, so that a reader between its look at HandedTo and its wait does not miss it.
  std::lock_guard<std::mutex> l(t->mu);
  t->cv.notify_all();
  return true;
}

std::optional<std::size_t> Transport::Impl::DriveInto(Transfer& t, std::span<std::uint8_t> buf) {
  {
    std::lock_guard<std::mutex> l(mu_);
    if (driver_.load(std::memory_order_relaxed) != &t || stop_) return std::nullopt;
    driving_ = true;
    ++drives_;
  }
  {
    std::lock_guard<std::mutex> l(t.mu);
    t.direct = buf.data();
    t.direct_room = buf.size();
    t.direct_got = 0;
  }
  std::size_t got = 0;
  bool ended = false;
  while (true) {
    Round();
    {
      std::lock_guard<std::mutex> l(t.mu);
      got = t.direct_got;
      ended = t.finished || t.closed;
      if (got > 0 || ended || !t.data.empty()) {
        t.direct = nullptr;
        break;
      }
    }
    Poll(kContextPollMs);
  }
  std::lock_guard<std::mutex> l(mu_);
  driving_ = false;
  // The handle stays with this reader for its next read only while its transfer is the only one.
  if (ended || QueuedLocked() || close_idle_pending_ || active_.size() != 1) GiveBackLocked();
  return got;
}

void Transport::Impl::Round() {
  {
    std::lock_guard<std::mutex> l(mu_);
    adds_.swap(to_add_);
    removes_.swap(to_remove_);
    resumes_.swap(to_resume_);
    if (close_idle_) close_idle_pending_ = true;
    close_idle_ = false;
  }
  for (auto& t : adds_) {
    if (curl_multi_add_handle(multi_, t->easy) == CURLM_OK) {
      active_[t->easy] = t;
    } else {
      Finish(*t, MakeTransportError(t->method, t->url_text, "cannot start the transfer"));
    }
  }
  for (auto& t : removes_) {
    if (active_.erase(t->easy) > 0) curl_multi_remove_handle(multi_, t->easy);
    Finish(*t, base::Error(kErrClosed));
  }
  for (auto& t : resumes_) {
    if (active_.count(t->easy) == 0) continue;
    {
      std::lock_guard<std::mutex> l(t->mu);
      t->write_paused = false;
      t->resume_asked = false;
    }
    t->read_paused = false;
    curl_easy_pause(t->easy, CURLPAUSE_CONT);
  }
  adds_.clear();
  removes_.clear();
  resumes_.clear();
  if (close_idle_pending_ && active_.empty()) {
    // Dropping the multi handle closes its cached connections; other threads wake it, so
    // the swap happens under their lock. A wake-up that went to the old handle since this round
    // took the queues is passed on to the new one, or the next poll would sleep through it.
    std::lock_guard<std::mutex> l(mu_);
    curl_multi_cleanup(multi_);
    multi_ = NewMulti();
    close_idle_pending_ = false;
    if (stop_ || QueuedLocked()) curl_multi_wakeup(multi_);
  }

  int running = 0;
  curl_multi_perform(multi_, &running);
  for (auto& [easy, t] : active_) {
    bool wake = false;
    {
      std::lock_guard<std::mutex> l(t->mu);
      // A round that filled the receive buffer most likely left more in the socket: the next
      // round adds to the block instead.
      if (t->unannounced && t->round_bytes < static_cast<std::size_t>(kReceiveBuffer)) wake = t->AnnounceData();
      t->round_bytes = 0;
    }
    if (wake) t->cv.notify_all();
  }
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    auto it = active_.find(msg->easy_handle);
    if (it == active_.end()) continue;
    std::shared_ptr<Transfer> t = it->second;
    CURLcode code = msg->data.result;
    base::Error err = code == CURLE_OK ? base::Error() : MapResult(*t, code);
    // A transfer that failed because its context ended reports the context's error.
    if (err) {
      if (base::Error ctx_err = t->ctx->Err()) err = ctx_err;
    }
    active_.erase(it);
    curl_multi_remove_handle(multi_, t->easy);
    Finish(*t, err);
  }
  for (auto it = active_.begin(); it != active_.end();) {
    if (base::Error ctx_err = it->second->ctx->Err()) {
      std::shared_ptr<Transfer> t = it->second;
      it = active_.erase(it);
      curl_multi_remove_handle(multi_, t->easy);
      Finish(*t, ctx_err);
    } else {
      ++it;
    }
  }
}

void Transport::Impl::Poll(long max_ms) {
  long timeout = -1;
  curl_multi_timeout(multi_, &timeout);
  if (timeout < 0) timeout = 1000;
  if (max_ms >= 0) timeout = std::min(timeout, max_ms);
  curl_multi_poll(multi_, nullptr, 0, static_cast<int>(timeout), nullptr);
}

base::Error Transport::Impl::MapResult(Transfer& t, CURLcode code) {
  long os_errno = 0;
  curl_easy_getinfo(t.easy, CURLINFO_OS_ERRNO, &os_errno);
  bool headers_done;
  {
    std::lock_guard<std::mutex> l(t.mu);
    headers_done = t.headers_done;
  }
  std::string detail = t.errbuf[0] != '\0' ? LowerFirst(t.errbuf) : LowerFirst(curl_easy_strerror(code));
  const base::Error sys = os_errno != 0 ? OSError(static_cast<int>(os_errno)) : base::Error();
  const auto* sys_detail = base::As<base::SystemError>(sys);
  const int e = sys_detail != nullptr ? sys_detail->errno_value : 0;
  auto make = [&](std::string what, base::Error cause, bool timeout = false, bool temporary = false) {
    return MakeTransportError(t.method, t.url_text, std::move(what), std::move(cause), static_cast<int>(code), timeout,
                              temporary, !t.request_started);
  };
  switch (code) {
    case CURLE_PARTIAL_FILE:
      if (headers_done) return base::kErrUnexpectedEOF;
      return make("read: unexpected EOF", base::kErrUnexpectedEOF);
    case CURLE_GOT_NOTHING:
      // The server closed the connection before any answer.
      return make("read: unexpected EOF", base::kErrUnexpectedEOF);
    case CURLE_COULDNT_RESOLVE_HOST:
      return make(base::Sprintf("lookup %s: no such host", t.hostname), {});
    case CURLE_COULDNT_RESOLVE_PROXY:
      return make("proxyconnect: lookup proxy: no such host", {});
    case CURLE_COULDNT_CONNECT:
      if (e != 0) return make(base::Sprintf("dial tcp %s: %s", t.host_port, ErrnoText(sys)), sys, false, IsTemporaryErrno(e));
      return make(base::Sprintf("dial tcp %s: %s", t.host_port, detail), {});
    case CURLE_OPERATION_TIMEDOUT:
      return make(base::Sprintf("dial tcp %s: i/o timeout", t.host_port), sys, true, true);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      if (t.certificate_err) return make("tls: client certificate: " + t.certificate_err.message(), t.certificate_err);
      if (t.tls_context_err) return make("tls: " + t.tls_context_err.message(), t.tls_context_err);
      if (t.roots_err) return make("tls: " + t.roots_err.message(), t.roots_err);
      return make("tls: " + detail, sys);
    case CURLE_RECV_ERROR:
      if (e != 0) return make("read: " + ErrnoText(sys), sys, false, IsTemporaryErrno(e));
      return make("read: " + detail, {});
    case CURLE_SEND_ERROR:
      if (e != 0) return make("write: " + ErrnoText(sys), sys, false, IsTemporaryErrno(e));
      return make("write: " + detail, {});
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return make("http2: " + detail, {});
    case CURLE_WEIRD_SERVER_REPLY:
      return make("malformed HTTP response: " + detail, {});
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_READ_ERROR:
      if (t.pump) {
        std::lock_guard<std::mutex> l(t.pump->mu);
        if (t.pump->err) return make("request body: " + t.pump->err.message(), t.pump->err);
      }
      return make("request body: " + detail, {});
    default:
      return make(detail, sys);
  }
}

bool IsCertificateRefused(const base::Error& err) {
  const auto* detail = base::As<TransportError>(err);
  return detail != nullptr && detail->curl_code == CURLE_PEER_FAILED_VERIFICATION;
}

namespace {

// ---- libcurl callbacks (all on the loop thread) ----

std::size_t OnHeader(char* ptr, std::size_t size, std::size_t n, void* arg) {
  auto* t = static_cast<Transfer*>(arg);
  std::size_t len = size * n;
  {
    std::lock_guard<std::mutex> l(t->mu);
    if (t->headers_done) return len;  // trailers
  }
  if (t->head_reader.AddLine(std::string_view(ptr, len))) {
    std::lock_guard<std::mutex> l(t->mu);
    t->head = t->head_reader.Take();
    t->headers_done = true;
    t->cv.notify_all();
  }
  return len;
}

std::size_t OnWrite(char* ptr, std::size_t size, std::size_t n, void* arg) {
  auto* t = static_cast<Transfer*>(arg);
  std::size_t len = size * n;
  std::unique_lock<std::mutex> l(t->mu);
  if (t->closed) return 0;  // aborts; the loop drops the transfer anyway
  // A reader driving its own transfer takes the bytes straight into its buffer, and receiving
  // pauses once that buffer is full. The chunk is still taken whole (what does not fit goes to
  // `data`): a pause that handed it back would have libcurl copy it aside instead.
  std::size_t direct = 0;
  bool pause_now = false;
  if (t->direct != nullptr && t->data.empty()) {
    direct = std::min(len, t->direct_room - t->direct_got);
    std::memcpy(t->direct + t->direct_got, ptr, direct);
    t->direct_got += direct;
    t->received += static_cast<std::int64_t>(direct);
    t->round_bytes += direct;
    pause_now = t->direct_got == t->direct_room && !t->write_paused;
    if (pause_now) t->write_paused = true;
  }
  // Pausing from inside the callback takes effect once it returns; a request body whose pump
  // paused the upload stays paused.
  auto pause_if_full = [t, pause_now] {
    if (pause_now) curl_easy_pause(t->easy, t->read_paused ? CURLPAUSE_ALL : CURLPAUSE_RECV);
  };
  if (direct == len) {
    l.unlock();
    pause_if_full();
    return len;
  }
  // A pause by the return value hands the whole chunk back, so only a chunk of which nothing was
  // taken may pause that way.
  if (direct == 0 && t->data.size() >= kHighWater) {
    t->write_paused = true;
    const bool wake = t->AnnounceData();
    l.unlock();
    if (wake) t->cv.notify_all();
    return CURL_WRITEFUNC_PAUSE;
  }
  t->data.append(ptr + direct, len - direct);
  t->received += static_cast<std::int64_t>(len - direct);
  t->round_bytes += len - direct;
  if (t->data.size() >= kWakeBlock) {
    const bool wake = t->AnnounceData();
    l.unlock();
    if (wake) t->cv.notify_all();
  } else {
    t->unannounced = true;  // announced at the end of this round of the loop, or by a later block
    l.unlock();
  }
  pause_if_full();
  return len;
}

std::size_t OnRead(char* buf, std::size_t size, std::size_t n, void* arg) {
  auto* t = static_cast<Transfer*>(arg);
  std::size_t len = size * n;
  if (!t->pump) {
    std::size_t k = std::min(len, t->body_bytes.size() - t->body_offset);
    std::memcpy(buf, t->body_bytes.data() + t->body_offset, k);
    t->body_offset += k;
    return k;
  }
  std::lock_guard<std::mutex> l(t->pump->mu);
  if (!t->pump->buf.empty()) {
    std::size_t k = std::min(len, t->pump->buf.size());
    std::memcpy(buf, t->pump->buf.data(), k);
    t->pump->buf.erase(0, k);
    t->pump->cv.notify_all();
    return k;
  }
  if (t->pump->err) return CURL_READFUNC_ABORT;
  if (t->pump->eof) return 0;
  t->read_paused = true;
  return CURL_READFUNC_PAUSE;
}

int OnCertificateRequest(SSL* ssl, void* arg) {
  auto* t = static_cast<Transfer*>(arg);
  auto cert = (*t->client_certificate)();
  if (!cert) {
    t->certificate_err = cert.error();
    return 0;
  }
  if (cert->chain.empty()) return 1;
  EVP_PKEY* key = cert->key != nullptr           ? cert->key->get()
                  : cert->delegated_key != nullptr ? cert->delegated_key->get()
                                                   : nullptr;
  if (key == nullptr) {
    t->certificate_err = base::Error("a client certificate without its key");
    return 0;
  }
  const base::Bytes& leaf_der = cert->chain.front().Der();
  const unsigned char* p = leaf_der.data();
  X509* leaf = d2i_X509(nullptr, &p, static_cast<long>(leaf_der.size()));
  bool ok = leaf != nullptr && SSL_use_certificate(ssl, leaf) == 1 && SSL_use_PrivateKey(ssl, key) == 1;
  X509_free(leaf);
  for (std::size_t i = 1; ok && i < cert->chain.size(); ++i) {
    const base::Bytes& der = cert->chain[i].Der();
    const unsigned char* q = der.data();
    X509* inter = d2i_X509(nullptr, &q, static_cast<long>(der.size()));
    ok = inter != nullptr && SSL_add1_chain_cert(ssl, inter) == 1;
    X509_free(inter);
  }
  if (!ok) t->certificate_err = base::Error("the client certificate and key do not fit together");
  return ok ? 1 : 0;
}

// Where the system's roots must be handed to OpenSSL (roots.h), a new store of exactly them
// replaces the one libcurl filled from its defaults; elsewhere libcurl's defaults are the system's.
base::Error TrustSystemRoots(SSL_CTX* ctx) {
  base::Result<std::optional<std::vector<crypto::Certificate>>> system = roots::SystemRoots();
  if (!system) return system.error();
  if (!*system) return base::Error();
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return base::Error("the system's trusted roots: no memory for a certificate store");
  for (const crypto::Certificate& cert : **system) {
    const unsigned char* p = cert.Der().data();
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(cert.Der().size()));
    if (x == nullptr) continue;
    X509_STORE_add_cert(store, x);
    X509_free(x);
  }
  SSL_CTX_set_cert_store(ctx, store);
  return base::Error();
}

CURLcode OnSslContext(CURL*, void* ssl_ctx, void* arg) {
  auto* t = static_cast<Transfer*>(arg);
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  if (t->root_cas_pem != nullptr && t->root_cas_pem->has_value()) {
    // Exactly the given roots: a new store replaces the one with the system's CAs.
    X509_STORE* store = X509_STORE_new();
    const std::string& pem = **t->root_cas_pem;
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
      X509_STORE_add_cert(store, cert);
      X509_free(cert);
    }
    BIO_free(bio);
    X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN);
    SSL_CTX_set_cert_store(ctx, store);
  } else if (base::Error err = TrustSystemRoots(ctx)) {
    t->roots_err = std::move(err);
    return CURLE_SSL_CONNECT_ERROR;
  }
  if (t->client_certificate != nullptr && *t->client_certificate) {
    SSL_CTX_set_cert_cb(ctx, OnCertificateRequest, t);
  }
  if (t->tls_context != nullptr && *t->tls_context) {
    if (base::Error err = (*t->tls_context)(t->ctx, t->host_port, ctx)) {
      t->tls_context_err = std::move(err);
      return CURLE_SSL_CONNECT_ERROR;
    }
  }
  return CURLE_OK;
}

int OnRequestReady(void* arg, char*, char*, int, int) {
  static_cast<Transfer*>(arg)->request_started = true;
  return CURL_PREREQFUNC_OK;
}

void PumpBody(std::shared_ptr<Pump> pump, std::shared_ptr<Body> body, std::weak_ptr<Transfer> weak) {
  std::vector<std::uint8_t> chunk(kPumpChunk);
  while (true) {
    {
      std::unique_lock<std::mutex> l(pump->mu);
      pump->cv.wait(l, [&] { return pump->stopped || pump->buf.size() < kLowWater; });
      if (pump->stopped) return;
    }
    auto n = body->Read(chunk);
    {
      std::lock_guard<std::mutex> l(pump->mu);
      if (pump->stopped) return;
      if (n) {
        pump->buf.append(reinterpret_cast<const char*>(chunk.data()), *n);
      } else if (base::Is(n.error(), base::kErrEOF) && !n.error().cause()) {
        pump->eof = true;
      } else {
        pump->err = n.error();
      }
    }
    if (auto t = weak.lock()) {
      if (auto impl = t->impl.lock(); impl && t->read_paused) impl->Resume(t);
    }
    if (!n) return;
  }
}

// The response body: reads what the loop thread received.
class TransferBody final : public Body {
 public:
  TransferBody(std::shared_ptr<Transport::Impl> impl, std::shared_ptr<Transfer> t, bool expect_length)
      : impl_(std::move(impl)), t_(std::move(t)), expect_length_(expect_length) {}
  ~TransferBody() override { (void)Close(); }

  base::Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
    // Bytes already taken are the reader's own: no lock, which the write callback may hold
    // while it appends a block.
    if (taken_offset_ < taken_.size() && !buf.empty()) {
      if (closed_.load(std::memory_order_acquire)) return base::Fail(kErrClosed);
      return CopyTaken(buf);
    }
    std::unique_lock<std::mutex> l(t_->mu);
    if (t_->closed) return base::Fail(kErrClosed);
    if (buf.empty()) return std::size_t{0};
    if (taken_offset_ == taken_.size()) {
      while (t_->data.empty()) {
        if (t_->closed) return base::Fail(kErrClosed);
        if (t_->finished) {
          if (t_->err) return base::Fail(t_->err);
          if (expect_length_ && t_->head.content_length >= 0 && t_->received < t_->head.content_length) {
            return base::Fail(base::kErrUnexpectedEOF);
          }
          return base::Fail(base::kErrEOF);
        }
        // Receiving paused with nothing left unread (the last read filled its buffer): it
        // resumes now, on the thread that drives next.
        if (t_->write_paused && !t_->resume_asked) {
          t_->resume_asked = true;
          l.unlock();
          impl_->Resume(t_);
          l.lock();
          continue;
        }
        if (impl_->HandedTo(*t_)) {
          l.unlock();
          std::optional<std::size_t> direct = impl_->DriveInto(*t_, buf);
          if (direct && *direct > 0) return *direct;
          l.lock();
          continue;
        }
        // Asking costs the loop a wake-up; a reader refused (another transfer was in flight)
        // asks again only now and then.
        if (waits_++ % kAskEvery == 0) {
          l.unlock();
          impl_->AskToDrive(*t_);
          l.lock();
          continue;
        }
        t_->reader_waiting = true;
        t_->cv.wait(l);
        t_->reader_waiting = false;
      }
      // Everything received changes hands at once; the transfer keeps this body's emptied
      // buffer, and with it the room it has.
      taken_.clear();
      taken_.swap(t_->data);
      taken_offset_ = 0;
      if (t_->write_paused && !t_->resume_asked) {
        t_->resume_asked = true;
        l.unlock();
        impl_->Resume(t_);
      }
    }
    if (l.owns_lock()) l.unlock();
    return CopyTaken(buf);
  }

  base::Error Close() override {
    bool remove;
    {
      std::lock_guard<std::mutex> l(t_->mu);
      if (t_->closed) return base::Error();
      t_->closed = true;
      closed_.store(true, std::memory_order_release);
      remove = !t_->finished;
      t_->data.clear();
      t_->cv.notify_all();
    }
    impl_->Release(*t_);
    if (remove) impl_->Remove(t_);
    return base::Error();
  }

 private:
  std::shared_ptr<Transport::Impl> impl_;
  std::shared_ptr<Transfer> t_;
  const bool expect_length_;
  std::size_t CopyTaken(std::span<std::uint8_t> buf) {
    const std::size_t n = std::min(buf.size(), taken_.size() - taken_offset_);
    std::memcpy(buf.data(), taken_.data() + taken_offset_, n);
    taken_offset_ += n;
    return n;
  }

  // Reader's side only: the bytes taken from the transfer, and how many of them were read.
  std::string taken_;
  std::size_t taken_offset_ = 0;
  // Reader's side only: the waits for bytes so far (every kAskEvery-th first asks for the handle).
  std::uint64_t waits_ = 0;
  std::atomic<bool> closed_ = false;  // Close has run (t_->closed, readable without the lock)
};

bool MethodHasBody(std::string_view method) { return method == "POST" || method == "PUT" || method == "PATCH"; }

// Options that name no roots take the deployment's, when it has its own.
TransportOptions WithDeploymentRoots(TransportOptions options) {
  if (!options.root_cas_pem) options.root_cas_pem = cloud::deployment::Get().root_cas_pem;
  return options;
}

}  // namespace

// ---- Transport ----

Transport::Transport(TransportOptions options)
    : options_(WithDeploymentRoots(std::move(options))), impl_(Impl::NewHandle(options_)) {
  InitTransfers();
}

Transport::~Transport() = default;

std::shared_ptr<Transport> Transport::Clone() const { return std::make_shared<Transport>(options_); }

void Transport::CloseIdleConnections() { impl_->CloseIdle(); }

base::Result<Response> Transport::RoundTrip(const Request& req) {
  const std::string url_text = [&] {
    url::URL u = req.url;
    u.fragment.clear();
    u.raw_fragment.clear();
    return u.String();
  }();
  auto fail = [&](std::string what) { return base::Fail(MakeTransportError(req.method, url_text, std::move(what))); };

  // Everything a request must be before anything is sent.
  if (!ValidHeaderFieldName(req.method)) return fail(base::Sprintf("http: invalid method %q", req.method));
  if (req.url.scheme != "http" && req.url.scheme != "https") {
    return fail(base::Sprintf("unsupported protocol scheme %q", req.url.scheme));
  }
  if (req.url.host.empty()) return fail("http: no Host in request URL");
  for (std::string_view h : {std::string_view(req.url.host), std::string_view(req.host)}) {
    if (std::any_of(h.begin(), h.end(), [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7f; })) {
      return fail("http: invalid Host header");
    }
  }
  for (const auto& [name, values] : req.header) {
    if (!ValidHeaderFieldName(name)) return fail(base::Sprintf("http: invalid header field name %q", name));
    for (const std::string& v : values) {
      if (!ValidHeaderFieldValue(v)) return fail(base::Sprintf("http: invalid header field value for %q", name));
    }
  }
  const base::ContextPtr ctx = req.ctx ? req.ctx : base::Background();
  if (base::Error err = ctx->Err()) return base::Fail(err);

  std::optional<url::URL> proxy;
  if (options_.proxy) {
    auto p = options_.proxy(req);
    if (!p) return fail("proxyconnect: " + p.error().message());
    proxy = std::move(*p);
  }

  auto t = std::make_shared<Transfer>();
  t->impl = impl_;
  t->method = req.method;
  t->url_text = url_text;
  t->host_port = req.url.host;
  t->hostname = req.url.Hostname();
  if (req.url.Port().empty()) t->host_port += req.url.scheme == "https" ? ":443" : ":80";
  t->ctx = ctx;
  // The impl's copy of the options lives as long as any transfer.
  t->root_cas_pem = &impl_->options().root_cas_pem;
  t->client_certificate = &impl_->options().client_certificate;
  t->tls_context = &impl_->options().tls_context;
  CURL* e = t->easy = curl_easy_init();
  if (e == nullptr) return fail("cannot create a transfer");

  curl_easy_setopt(e, CURLOPT_URL, url_text.c_str());
  curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnWrite);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBuffer);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, OnSslContext);
  curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, t.get());
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, OnRequestReady);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, t.get());
  if (options_.tls_context) curl_easy_setopt(e, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  if (!options_.connect_to.empty()) {
    // "::host:port": any host and port of a URL go to this address.
    t->connect_to = curl_slist_append(nullptr, ("::" + options_.connect_to).c_str());
    if (t->connect_to == nullptr) return fail("cannot create a transfer");
    curl_easy_setopt(e, CURLOPT_CONNECT_TO, t->connect_to);
  }
  bool h2 = req.url.scheme == "https" && options_.force_attempt_http2;
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, h2 ? static_cast<long>(CURL_HTTP_VERSION_2TLS) : static_cast<long>(CURL_HTTP_VERSION_1_1));
  if (h2) curl_easy_setopt(e, CURLOPT_PIPEWAIT, 1L);
  long connect_ms = Millis(options_.connect_timeout + options_.tls_handshake_timeout);
  if (options_.connect_timeout > base::Duration::zero()) curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, connect_ms);
  if (options_.keep_alive > base::Duration::zero()) {
    long secs = std::max(Seconds(options_.keep_alive), 1L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, secs);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, secs);
  }
  long idle = options_.idle_conn_timeout > base::Duration::zero() ? std::max(Seconds(options_.idle_conn_timeout), 1L)
                                                                  : 365L * 24 * 3600;
  curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, idle);
  // An explicit proxy, or none: libcurl must not read the environment on its own.
  std::string proxy_text = proxy ? proxy->String() : std::string();
  curl_easy_setopt(e, CURLOPT_PROXY, proxy_text.c_str());
  curl_easy_setopt(e, CURLOPT_NOPROXY, "");

  // The method and the body.
  const bool has_body = req.body != nullptr || MethodHasBody(req.method);
  if (req.method == "GET" && !has_body) {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  std::int64_t length = 0;
  if (has_body && req.method != "HEAD") {
    length = req.body == nullptr ? 0 : req.content_length;
    if (auto* s = dynamic_cast<StringBody*>(req.body.get())) {
      t->body_bytes = std::string(s->Remaining());
      if (length < 0) length = static_cast<std::int64_t>(t->body_bytes.size());
      t->body_bytes.resize(std::min<std::size_t>(t->body_bytes.size(), static_cast<std::size_t>(length)));
      length = static_cast<std::int64_t>(t->body_bytes.size());
    } else if (req.body != nullptr) {
      t->pump = std::make_shared<Pump>();
    }
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_READFUNCTION, OnRead);
    curl_easy_setopt(e, CURLOPT_READDATA, t.get());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(length));
  }

  // The header fields: exactly the request's, and libcurl's own defaults switched off.
  auto add = [&](const std::string& line) { t->headers = curl_slist_append(t->headers, line.c_str()); };
  bool has_accept = false, has_content_type = false;
  for (const auto& [name, values] : req.header) {
    if (name == "Host" || name == "Content-Length" || name == "Transfer-Encoding" || name == "Connection") continue;
    has_accept |= name == "Accept";
    has_content_type |= name == "Content-Type";
    for (const std::string& v : values) add(v.empty() ? name + ";" : name + ": " + v);
  }
  if (!req.host.empty()) add("Host: " + req.host);
  if (!has_accept) add("Accept:");
  if (!has_content_type) add("Content-Type:");
  add("Expect:");
  if (has_body && length < 0 && !h2) add("Transfer-Encoding: chunked");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);

  if (t->pump) {
    std::thread(PumpBody, t->pump, req.body, std::weak_ptr<Transfer>(t)).detach();
  }
  impl_->Submit(t);

  std::unique_lock<std::mutex> l(t->mu);
  t->cv.wait(l, [&] { return t->headers_done || t->finished; });
  if (!t->headers_done) return base::Fail(t->err ? t->err : MakeTransportError(req.method, url_text, "no response"));
  Response resp;
  const ResponseHead& head = t->head;
  resp.status_code = head.status;
  resp.status = std::to_string(head.status);
  if (std::string_view text = StatusText(head.status); !text.empty()) resp.status += " " + std::string(text);
  resp.proto = head.proto;
  resp.proto_major = head.proto.size() > 5 ? head.proto[5] - '0' : 1;
  resp.proto_minor = head.proto.size() > 7 ? head.proto[7] - '0' : 0;
  resp.header = head.header;
  resp.content_length = head.content_length;
  const bool no_body = req.method == "HEAD" || head.status == 204 || head.status == 304 || head.status < 200;
  l.unlock();
  resp.body = std::make_unique<TransferBody>(impl_, t, !no_body);
  return resp;
}

const std::shared_ptr<Transport>& DefaultTransport() {
  static const auto* const kDefault = new std::shared_ptr<Transport>(std::make_shared<Transport>());
  return *kDefault;
}

}  // namespace cloud::platform::http
