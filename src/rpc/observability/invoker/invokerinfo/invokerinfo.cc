#include "rpc/observability/invoker/invokerinfo/invokerinfo.h"

#include <google/protobuf/util/message_differencer.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/env.h"
#include "base/format.h"
#include "base/os/file.h"
#include "base/os/fixed_places.h"
#include "base/os/path.h"
#include "base/timer/ticker.h"

namespace rpc::observability::invoker::invokerinfo {
namespace {

using ::invokerinfo::InvokerInfo;

constexpr char kName[] = "INVOKER_INFO_NAME";
constexpr char kSessionID[] = "INVOKER_INFO_SESSION_ID";
constexpr char kRootName[] = "INVOKER_INFO_ROOT_NAME";
constexpr char kRootSessionID[] = "INVOKER_INFO_ROOT_SESSION_ID";
constexpr char kChain[] = "INVOKER_INFO_CHAIN";
constexpr char kSessionIDChain[] = "INVOKER_INFO_SESSION_ID_CHAIN";
constexpr char kMetadataDir[] = "INVOKER_INFO_METADATA_DIR";

// The metadata directory may be shared with other users, so its file is read only when it is a
// regular file reached without following a symbolic link, and only up to this size.
constexpr std::size_t kMaxMetadataSize = 1 << 20;

// A defined variable's value, even when empty.
std::optional<std::string> Lookup(const char* name) { return base::LookupEnv(name); }

// True when something, a symbolic link included, is at `path`.
bool Exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(base::os::PathFromUtf8(path), ec));
}

std::optional<std::string> ReadMetadataFile(const std::string& path) {
  base::os::OpenOptions options;
  options.no_follow = true;
  options.no_wait = true;
  const base::Result<base::os::File> file = base::os::File::Open(path, options);
  if (!file) return std::nullopt;
  const base::Result<base::os::FileInfo> info = file->Info();
  if (!info || !info->regular || info->size > kMaxMetadataSize) return std::nullopt;
  std::string data(kMaxMetadataSize + 1, '\0');
  std::size_t got = 0;
  while (got < data.size()) {
    const base::Result<std::size_t> n = file->Read(data.data() + got, data.size() - got);
    if (!n || *n == 0) break;
    got += *n;
  }
  if (got > kMaxMetadataSize) return std::nullopt;
  data.resize(got);
  return data;
}

std::vector<std::string> SplitSlash(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = text.find('/', start);
    parts.push_back(text.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) return parts;
    start = slash + 1;
  }
}

// The cache, its once-guard and the refresh task.
struct CacheState {
  std::mutex value_mu;
  std::shared_ptr<const InvokerInfo> value;  // guarded by value_mu

  std::mutex once_mu;
  bool filled = false;  // guarded by once_mu

  std::mutex task_mu;
  std::jthread task;  // guarded by task_mu
  TickerFactory factory;  // guarded by task_mu
};

CacheState& State() {
  static CacheState* state = new CacheState();
  return *state;
}

void Store(std::shared_ptr<const InvokerInfo> info) {
  std::lock_guard lock(State().value_mu);
  State().value = std::move(info);
}

void Refresh() {
  auto info = FromEnv();
  const std::shared_ptr<const InvokerInfo> cached = Cached();
  if (!info) {
    if (cached != nullptr) Store(nullptr);
    return;
  }
  if (cached == nullptr || !google::protobuf::util::MessageDifferencer::Equals(*cached, *info)) {
    Store(std::make_shared<const InvokerInfo>(std::move(*info)));
  }
}

// Ticks of a base::Ticker on the real clock. The ticker's function only marks a tick pending
// (it runs on the clock's shared timer thread, which must not wait), so ticks that come while
// one is still pending are dropped, as a hand-over to a busy task drops them. The state is
// shared with the function, which may still be running when the source goes.
class DefaultTickSource final : public TickSource {
 public:
  explicit DefaultTickSource(base::Duration period)
      : shared_(std::make_shared<Shared>()),
        ticker_(base::RealClock(), period, [shared = shared_](base::TimePoint) {
          {
            std::lock_guard lock(shared->mu);
            shared->pending = true;
          }
          shared->cv.notify_all();
        }) {}
  ~DefaultTickSource() override { ticker_.Stop(); }

  std::optional<Tick> Next(std::stop_token stop) override {
    std::unique_lock lock(shared_->mu);
    if (!shared_->cv.wait(lock, stop, [this] { return shared_->pending || shared_->stopped; }) ||
        shared_->stopped) {
      return std::nullopt;
    }
    shared_->pending = false;
    return Tick{};
  }
  void Stop() override {
    ticker_.Stop();
    {
      std::lock_guard lock(shared_->mu);
      shared_->stopped = true;
    }
    shared_->cv.notify_all();
  }

 private:
  struct Shared {
    std::mutex mu;
    std::condition_variable_any cv;
    bool pending = false;  // guarded by mu
    bool stopped = false;  // guarded by mu
  };
  std::shared_ptr<Shared> shared_;
  base::Ticker ticker_;
};

TickerFactory DefaultFactory() {
  return [](base::Duration period) { return std::make_unique<DefaultTickSource>(period); };
}

void StartPeriodicRefresh(base::Duration period) {
  CacheState& s = State();
  std::lock_guard lock(s.task_mu);
  if (s.task.joinable()) return;
  TickerFactory factory = s.factory ? s.factory : DefaultFactory();
  s.task = std::jthread([factory = std::move(factory), period](std::stop_token stop) {
    std::unique_ptr<TickSource> ticks = factory(period);
    while (!stop.stop_requested()) {
      std::optional<Tick> tick = ticks->Next(stop);
      if (!tick) break;
      Refresh();
      if (tick->done) tick->done->set_value();
    }
    ticks->Stop();
  });
}

void StopPeriodicRefresh() {
  std::jthread task;
  {
    std::lock_guard lock(State().task_mu);
    task = std::move(State().task);
  }
  // Destroying the task asks it to stop and waits for it.
}

}  // namespace

base::Result<InvokerInfo> FromEnv() {
  const auto name = Lookup(kName);
  const auto session_id = Lookup(kSessionID);
  const auto root_name = Lookup(kRootName);
  const auto root_session_id = Lookup(kRootSessionID);
  const auto chain = Lookup(kChain);
  const auto session_id_chain = Lookup(kSessionIDChain);
  std::string dir = Lookup(kMetadataDir).value_or("");
  // By default the metadata file is in the host's temporary place; with none there is no file.
  if (dir.empty()) dir = base::os::TemporaryPlace().value_or("");
  const std::string path = dir.empty() ? std::string() : dir + "/" + kMetadataFileName;
  const bool file_exists = !path.empty() && Exists(path);

  if (!name && !file_exists) {
    if (!session_id && !root_name && !root_session_id && !chain && !session_id_chain) {
      return base::Fail(base::Error("no invoker info found in env vars or metadata file"));
    }
    return base::Fail(base::Errorf("%s is required when the metadata file is missing", kName));
  }
  InvokerInfo info;
  if (name) info.set_name(*name);
  if (session_id) info.set_session_id(*session_id);
  if (root_name) info.set_root_name(*root_name);
  if (root_session_id) info.set_root_session_id(*root_session_id);
  if (file_exists) {
    if (auto content = ReadMetadataFile(path)) {
      ::invokerinfo::AgentExperimentMetadata metadata;
      if (metadata.ParseFromString(*content)) *info.mutable_metadata()->mutable_agent_experiment_metadata() = metadata;
    }
  }
  if (chain) {
    const std::string ids = session_id_chain.value_or("");
    if (!chain->empty() || !ids.empty()) {
      const std::vector<std::string> names = SplitSlash(*chain);
      const std::vector<std::string> id_list = SplitSlash(ids);
      if (names.size() != id_list.size()) {
        return base::Fail(base::Errorf("%s and %s must have the same length. %s: %q (length %d), %s: %q (length %d)",
                                       kChain, kSessionIDChain, kChain, *chain, names.size(), kSessionIDChain, ids,
                                       id_list.size()));
      }
      for (std::size_t i = 0; i < names.size(); ++i) {
        auto* entry = info.add_chain();
        entry->set_name(names[i]);
        entry->set_session_id(id_list[i]);
      }
    }
  }
  return info;
}

std::shared_ptr<const InvokerInfo> Cached() {
  std::lock_guard lock(State().value_mu);
  return State().value;
}

void InitializeCache(base::Duration period, bool refresh_only_on_failure) {
  CacheState& s = State();
  std::lock_guard once(s.once_mu);
  if (s.filled) return;
  s.filled = true;
  auto info = FromEnv();
  const bool failed = !info.has_value();
  Store(failed ? nullptr : std::make_shared<const InvokerInfo>(std::move(*info)));
  if (period > base::Duration::zero() && (failed || !refresh_only_on_failure)) StartPeriodicRefresh(period);
}

void SetTickerFactoryForTest(TickerFactory factory) {
  std::lock_guard lock(State().task_mu);
  State().factory = std::move(factory);
}

void ResetForTest() {
  StopPeriodicRefresh();
  Store(nullptr);
  {
    std::lock_guard once(State().once_mu);
    State().filled = false;
  }
  SetTickerFactoryForTest(nullptr);
}

}  // namespace rpc::observability::invoker::invokerinfo
