// The on-VM probe and the platform hooks behind it.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "base/env.h"
#include "base/os/socket.h"
#include "cloud/auth/metadata/internal/hooks.h"
#include "cloud/auth/metadata/metadata.h"
#include "cloud/deployment/deployment.h"
#include "cloud/platform/http/errors.h"
#include "cloud/platform/url/url.h"

namespace cloud::auth::metadata {
namespace http = platform::http;

namespace internal {
namespace {

constexpr std::string_view kSpace = " \t\n\v\f\r";

std::atomic<std::shared_ptr<const Hooks>>& HooksInForce() {
  static auto* const hooks = new std::atomic<std::shared_ptr<const Hooks>>();
  return *hooks;
}

// The host part of the probe address ("169.254.169.254", or "127.0.0.2" of "127.0.0.2:8080").
std::string HostOf(const std::string& address) {
  auto u = platform::url::Parse("http://" + address);
  return u ? u->Hostname() : address;
}

}  // namespace

const Hooks& PlatformHooks() {
  static const auto* const hooks = new Hooks{
      .http_probe = HTTPProbe,
      .dns_probe = DNSProbe,
      .system_info_hint = SystemInfoHint,
      .is_connection_error = http::IsConnectionError,
      .draw = UniformDraw,
  };
  return *hooks;
}

std::shared_ptr<const Hooks> CurrentHooks() {
  if (std::shared_ptr<const Hooks> hooks = HooksInForce().load()) return hooks;
  static const auto* const platform = new std::shared_ptr<const Hooks>(std::shared_ptr<const Hooks>(), &PlatformHooks());
  return *platform;
}

std::shared_ptr<const Hooks> ReplaceHooks(std::shared_ptr<const Hooks> hooks) {
  return HooksInForce().exchange(std::move(hooks));
}

ProbeTarget CurrentProbeTarget() {
  const deployment::Values& values = deployment::Get();
  return {.address = values.metadata_probe_address,
          .dns_name = values.metadata_dns_name,
          .user_agent = values.metadata_user_agent_token + "/0.1"};
}

bool HTTPProbe(const http::Client& hc, const base::ContextPtr& ctx, const ProbeTarget& target) {
  auto req = http::NewRequest(ctx, "GET", "http://" + target.address);
  if (!req) return false;
  req->header.Set("User-Agent", target.user_agent);
  auto resp = hc.Do(*req);
  if (!resp) return false;
  (void)resp->body->Close();
  return resp->header.Get("Metadata-Flavor") == "Halvane";
}

bool DNSProbe(const base::ContextPtr& /*ctx: a lookup cannot be stopped; the probe drops a late answer*/,
              const ProbeTarget& target) {
  const auto found = base::os::ResolveStream(target.dns_name.c_str(), nullptr, base::os::SocketFamily::kUnspecified);
  if (!found) return false;
  const std::string want = HostOf(target.address);
  for (const base::os::SocketAddress& a : *found) {
    if (a.Host() == want) return true;
  }
  return false;
}

bool ProductNameSuggestsVM(std::string_view product_name) {
  const std::size_t first = product_name.find_first_not_of(kSpace);
  return first != std::string_view::npos && product_name.substr(first).starts_with("Halvane");
}

}  // namespace internal

namespace {

// Room for both probes' answers, shared with the probes, so that a probe that answers after
// the caller has gone writes into live memory and is never blocked.
struct ProbeAnswers {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<bool> answers;  // guarded by mu

  void Put(bool answer) {
    std::lock_guard<std::mutex> l(mu);
    answers.push_back(answer);
    cv.notify_all();
  }

  // Answer number `n` (0 first), or nothing when `ctx` ends before it arrives.
  std::optional<bool> Await(std::size_t n, const base::ContextPtr& ctx) {
    std::unique_lock<std::mutex> l(mu);
    if (!base::WaitOn(ctx, l, cv, [&] { return answers.size() > n; })) return std::nullopt;
    return answers[n];
  }
};

// Runs `probe` on a thread of its own that ends once it has answered; a thread that cannot be
// started answers false.
void StartProbe(const std::shared_ptr<ProbeAnswers>& answers, std::function<bool()> probe) {
  try {
    std::thread([answers, probe = std::move(probe)] { answers->Put(probe()); }).detach();
  } catch (const std::system_error&) {
    answers->Put(false);
  }
}

}  // namespace

bool Client::OnHVRKWithContext(const base::ContextPtr& ctx) const {
  if (!base::Getenv(std::string(kMetadataHostEnv).c_str()).empty()) return true;

  auto [probe_ctx, cancel] = base::WithCancel(ctx);
  const std::shared_ptr<const internal::Hooks> hooks = internal::CurrentHooks();
  auto answers = std::make_shared<ProbeAnswers>();
  const auto target = std::make_shared<const internal::ProbeTarget>(internal::CurrentProbeTarget());
  // Init-captures: clang 14, the fuzz builds' compiler, cannot capture a structured binding.
  StartProbe(answers, [hooks, hc = hc_, pctx = probe_ctx, target] { return hooks->http_probe(*hc, pctx, *target); });
  StartProbe(answers, [hooks, pctx = probe_ctx, target] { return hooks->dns_probe(pctx, *target); });

  bool result = false;
  const bool hint = hooks->system_info_hint();
  const std::optional<bool> first = answers->Await(0, probe_ctx);
  if (first && (*first || !hint)) {
    result = *first;
  } else if (first) {
    auto [wait_ctx, stop_waiting] = base::WithTimeout(probe_ctx, std::chrono::seconds(5));
    result = answers->Await(1, wait_ctx).value_or(false);
    stop_waiting();
  }
  cancel();
  return result;
}

}  // namespace cloud::auth::metadata
