// Opens many client streams at once under a limit on threads, as an unprivileged user, against
// the echo streams service at the address given, and reports how they ended.
//
//   rpc_thread_limit_driver <host:port> <streams> <warm-up streams> <spare threads>
//
// As root it first becomes an unprivileged user of its own (a user id in 60000-60999 that no other
// run of it holds, so that runs at the same time count their threads apart) and then limits the
// user's threads (RLIMIT_NPROC) to those the user has now plus <spare threads>; when it cannot
// become that user it prints "skip: ..." and ends with status 77. Then:
//   warm-up: opens <warm-up streams> of the Echo streams one after the other, each sending a
//            message and receiving its echo before the next opens, and keeps them open; prints
//            "warmup ok=N failed=N" and one "warmup failed: <error>" line for each failure;
//   phase 1: opens the other streams at once, sends one message on each and waits for each echo
//            or end, keeping every stream open; prints
//            "phase1 ok=N resource=N abandoned=N lost=N other=N" over these streams (resource: a
//            task of the stream found no thread; abandoned: the stream's connection was given up
//            for lack of a thread; lost: the stream came while the channel had no backend up, or
//            was sent to one whose connection had just been lost, as one given up is) and one
//            "phase1 other: <error>" line for each other end;
//   then lets go of every stream and waits until all their calls have finished;
//   phase 2: runs 20 streams one after the other, each an echo and a clean end, and prints
//            "phase2 ok=N failed=N" and one "phase2 failed: <error>" line for each failure.
// Phase 1 is bounded by a minute, phase 2 by two from the start. Only the soft limit is lowered,
// and it is raised again before the channel closes and the process ends (whose leak check, in a
// sanitizer build, needs a thread). Used by thread_limit_test.
#include <grp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <google/protobuf/wrappers.pb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/eof.h"
#include "base/exit.h"
#include "base/status/errors.h"
#include "base/status/init.h"
#include "rpc/call/call_option.h"
#include "rpc/client/client.h"
#include "rpc/client/client_channel.h"
#include "rpc/observability/policy/rpcdefaults/rpcdefaults.h"
#include "rpc/observability/subsetting/ambrevel/ambrevel.h"
#include "rpc/observability/subsetting/subset/subset.h"
#include "rpc/rpcstatus/rpcstatus.h"
#include "rpc/rpctypes/rpctypes.h"
#include "rpc/start/init.h"
#include "rpc/testing/echo_streams.h"

namespace {

using google::protobuf::StringValue;
constexpr unsigned kFirstUser = 60000;
constexpr unsigned kUsers = 1000;
constexpr auto kBound = std::chrono::minutes(1);
constexpr int kSkip = 77;

// The threads of every process whose real user is `uid`.
long ThreadsOf(uid_t uid) {
  long threads = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream status(entry.path() / "status");
    std::string line;
    bool ours = false;
    long count = 0;
    while (std::getline(status, line)) {
      if (line.starts_with("Uid:")) ours = std::strtoul(line.c_str() + 4, nullptr, 10) == uid;
      if (line.starts_with("Threads:")) count = std::strtol(line.c_str() + 8, nullptr, 10);
    }
    if (ours) threads += count;
  }
  return threads;
}

// Holds `uid` for this run, so that no other run takes it: binds a socket to an abstract name of
// the user, which one socket at a time may have and which the kernel frees when the process ends.
// False when another run holds it.
bool HoldUser(uid_t uid) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const std::string name = "rpc_thread_limit_driver." + std::to_string(uid);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::memcpy(sa.sun_path + 1, name.data(), name.size());  // sun_path[0] == 0: an abstract name
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), len) == 0) return true;  // open until the end
  ::close(fd);
  return false;
}

// Becomes a user of its own and limits that user's threads; the reason when it cannot.
std::string LimitThreads(long spare) {
  if (::geteuid() != 0) return "not root, so it cannot become an unprivileged user of its own";
  // The search starts at a user chosen by the process id, so that runs at the same time seldom try
  // the same ones.
  uid_t user = 0;
  bool held = false;
  for (unsigned i = 0; i < kUsers && !held; ++i) {
    user = static_cast<uid_t>(kFirstUser + (static_cast<unsigned>(::getpid()) + i) % kUsers);
    held = HoldUser(user);
  }
  if (!held) return "every user id in 60000-60999 is held by another run";
  if (::setgroups(0, nullptr) != 0 || ::setgid(static_cast<gid_t>(user)) != 0 || ::setuid(user) != 0) {
    return "cannot become user " + std::to_string(user) + ": " + std::strerror(errno);
  }
  const auto limit = static_cast<rlim_t>(ThreadsOf(user) + spare);
  // Only the soft limit: the hard one stays, so that LiftThreadLimit can raise it again.
  rlimit lim{};
  if (::getrlimit(RLIMIT_NPROC, &lim) != 0) return std::string("cannot read the thread limit: ") + std::strerror(errno);
  lim.rlim_cur = std::min(limit, lim.rlim_max);
  if (::setrlimit(RLIMIT_NPROC, &lim) != 0) return std::string("cannot limit the threads: ") + std::strerror(errno);
  return {};
}

// Raises the soft thread limit to the hard one, so that the end of the process (a sanitizer's
// leak check, which starts a thread of its own) is not refused a thread.
void LiftThreadLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NPROC, &lim) != 0) return;
  lim.rlim_cur = lim.rlim_max;
  (void)::setrlimit(RLIMIT_NPROC, &lim);
}

// Counts the calls that have finished.
class Finishes final : public rpc::CallOption {
 public:
  base::Error before(rpc::Call&) const override { return {}; }
  void after(rpc::Call&) const override {
    std::lock_guard lock(mu_);
    ++n_;
    cv_.notify_all();
  }
  bool AwaitAtLeast(int n) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kBound, [&] { return n_ >= n; });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  mutable int n_ = 0;
};

StringValue Text(const std::string& v) {
  StringValue m;
  m.set_value(v);
  return m;
}

// Sends `text` on `s` and receives its echo; the error, empty on success.
base::Error Echo(rpc::rpctypes::Stream& s, const std::string& text) {
  if (base::Error e = s.SendProto(Text(text))) return e;
  StringValue echo;
  if (base::Error e = s.RecvProto(&echo)) return e;
  if (echo.value() != "echo: " + text) return base::Error("unexpected echo " + echo.value());
  return {};
}

// One echo and a clean end on a new stream; the error, empty on success.
base::Error EchoOnce(rpc::Client& client, const base::ContextPtr& ctx) {
  auto [s, err] = client.NewStream(ctx, "/EchoStreams.Echo", nullptr, {});
  if (err) return err;
  if (base::Error e = Echo(*s, "again")) return e;
  if (base::Error e = s->CloseSend()) return e;
  StringValue end;
  base::Error e = s->RecvProto(&end);
  return base::Is(e, base::kErrEOF) ? base::Error() : e;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <host:port> <streams> <warm-up streams> <spare threads>\n", argv[0]);
    base::Exit(2);
  }
  const std::string addr = argv[1];
  const int streams = std::atoi(argv[2]);
  const int warm = std::min(std::atoi(argv[3]), streams);
  if (std::string why = LimitThreads(std::atol(argv[4])); !why.empty()) {
    std::printf("skip: %s\n", why.c_str());
    base::Exit(kSkip);
  }

  base::status::Init();
  rpc::rpcstatus::Init();
  rpc::observability::policy::rpcdefaults::Init();
  rpc::observability::subsetting::subset::Init();
  rpc::observability::subsetting::ambrevel::Init();
  rpc::Init();
  rpc::testing::EchoStreams();
  rpc::ClientConnOptions o;
  o.target = addr;
  o.addrs = {addr};
  o.protocol = "tcp";
  std::shared_ptr<rpc::ClientConn> cc = rpc::ClientConn::make(std::move(o));
  rpc::Client client;
  client.ClientInit(cc, &rpc::testing::EchoStreams());
  auto [ctx, stop] = base::WithTimeout(base::Background(), kBound);
  auto [later, stopLater] = base::WithTimeout(base::Background(), 2 * kBound);

  // Warm-up: streams that get their threads one at a time, before any thread is refused, and
  // keep them through phase 1.
  auto finishes = std::make_shared<Finishes>();
  std::vector<std::shared_ptr<rpc::rpctypes::Stream>> warmed;
  std::vector<std::string> warmFailed;
  for (int i = 0; i < warm; ++i) {
    auto [s, err] = client.NewStream(ctx, "/EchoStreams.Echo", nullptr, {finishes});
    if (err) {
      warmFailed.push_back(err.message());
      continue;
    }
    if (base::Error e = Echo(*s, "w" + std::to_string(i))) warmFailed.push_back(e.message());
    warmed.push_back(std::move(s));
  }
  const int warmFailures = static_cast<int>(warmFailed.size());
  std::printf("warmup ok=%d failed=%d\n", warm - warmFailures, warmFailures);
  for (const std::string& line : warmFailed) std::printf("warmup failed: %s\n", line.c_str());

  // Phase 1: the other streams at once, each holding the task that waits for its call.
  std::vector<std::shared_ptr<rpc::rpctypes::Stream>> open;
  int ok = 0, resource = 0, abandoned = 0, lost = 0, other = 0;
  std::vector<std::string> others;
  for (int i = warm; i < streams; ++i) {
    auto [s, err] = client.NewStream(ctx, "/EchoStreams.Echo", nullptr, {finishes});
    if (err) {
      others.push_back(err.message());
      continue;
    }
    (void)s->SendProto(Text("m" + std::to_string(i)));
    open.push_back(std::move(s));
  }
  for (const auto& s : open) {
    StringValue echo;
    const base::Error end = s->RecvProto(&echo);
    if (!end) {
      ++ok;
      continue;
    }
    const base::status::Status st = base::status::FromError(end).first;
    const std::string& text = end.message();
    if (text.find("connection abandoned: rpc: no thread for ") != std::string::npos) {
      ++abandoned;
    } else if (st.CanonicalCode() == base::status::kResourceExhausted || text.find("rpc: no thread for ") != std::string::npos) {
      ++resource;  // also when the stream's retry policy wrapped the status
    } else if (text.find("server connection lost") != std::string::npos ||
               text.find("no backend available") != std::string::npos) {
      ++lost;
    } else {
      others.push_back(end.message());
    }
  }
  other = static_cast<int>(others.size());
  std::printf("phase1 ok=%d resource=%d abandoned=%d lost=%d other=%d\n", ok, resource, abandoned, lost, other);
  for (const std::string& line : others) std::printf("phase1 other: %s\n", line.c_str());
  const int started = static_cast<int>(warmed.size() + open.size());
  warmed.clear();
  open.clear();
  if (!finishes->AwaitAtLeast(started)) std::printf("phase1 calls still running\n");

  // Phase 2: the threads are free again.
  int served = 0;
  std::vector<std::string> failed;
  for (int i = 0; i < 20; ++i) {
    if (base::Error err = EchoOnce(client, later)) {
      failed.push_back(err.message());
    } else {
      ++served;
    }
  }
  std::printf("phase2 ok=%d failed=%d\n", served, static_cast<int>(failed.size()));
  for (const std::string& line : failed) std::printf("phase2 failed: %s\n", line.c_str());
  stop();
  stopLater();
  LiftThreadLimit();
  (void)cc->Close();
  base::Exit(0);
}
