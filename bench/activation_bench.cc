// The cloud leg of one activation against the loopback services of the end-to-end runs
// (testing/e2e/local_cloud.h: a token server, the object store holding the two wrapped keys and
// the key-management service, all over TLS): from making both clients with the tool's own
// factories (default credentials from a service-account file) through reading the two wrapped
// keys to the second decrypt, then closing the clients. The deployment points at the fakes as
// in the tool's local-cloud variant. Each iteration makes fresh clients, so it pays the token
// grant, the TLS handshakes and the key-management client's own JWT as a run of the tool does.
//
//   build/bin/activation_bench --benchmark_min_time=2
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "base/context.h"
#include "offline/external/attest/client/activation.h"
#include "testing/e2e/local_cloud.h"
#include "testing/e2e/localcloud.h"

namespace {

namespace client = offline::external::attest::client;
using e2e::LocalCloud;

// The services, started once for the process; null with the reason when they cannot be.
const LocalCloud* Cloud(std::string& why) {
  static std::string error;
  static const std::unique_ptr<LocalCloud> cloud = []() -> std::unique_ptr<LocalCloud> {
    auto started = LocalCloud::Start();
    if (!started) {
      error = started.error().message();
      return nullptr;
    }
    if (auto applied = e2e::ApplyLocalCloud((*started)->config_path()); !applied) {
      error = applied.error().message();
      return nullptr;
    }
    return std::move(*started);
  }();
  why = error;
  return cloud.get();
}

void BM_ActivationCloudLeg(benchmark::State& state) {
  std::string why;
  const LocalCloud* cloud = Cloud(why);
  if (cloud == nullptr) {
    state.SkipWithError(("the local cloud did not start: " + why).c_str());
    return;
  }
  const client::CloudFactories factories = client::BuiltInCloud();
  const std::string bucket(LocalCloud::kBucket), prefix(LocalCloud::kPrefix), key(LocalCloud::kKeyName);
  for (auto _ : state) {
    auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::seconds(600));
    auto clients = client::Services(ctx, factories);
    if (!clients) {
      state.SkipWithError(clients.error().message().c_str());
      break;
    }
    auto wrapped = client::FetchEncryptedDEKKeys(ctx, clients->storage(), bucket, prefix);
    if (!wrapped) {
      state.SkipWithError(wrapped.error().message().c_str());
      break;
    }
    auto keys = client::DecryptDEKKeys(ctx, clients->kms(), key, *wrapped);
    if (!keys) {
      state.SkipWithError(keys.error().message().c_str());
      break;
    }
    if (keys->gocryptfs != cloud->gocryptfs_key() || keys->dmcrypt != cloud->dmcrypt_key()) {
      state.SkipWithError("the keys came back other than they were made");
      break;
    }
    clients->Close();
    cancel();
  }
}
BENCHMARK(BM_ActivationCloudLeg)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
