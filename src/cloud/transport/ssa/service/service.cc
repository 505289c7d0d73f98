#include "cloud/transport/ssa/service/service.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include <map>
#include <mutex>
#include <utility>

#include "base/format.h"

namespace cloud::transport::ssa::service {
namespace {

struct Entry {
  // Held so that the key's address cannot be reused by other credentials.
  std::shared_ptr<grpc::ChannelCredentials> creds;
  std::shared_ptr<grpc::Channel> channel;
};

struct Cache {
  std::mutex mu;  // held across a connection's creation
  // By address, then by the credentials object (null for plaintext).
  std::map<std::pair<std::string, const grpc::ChannelCredentials*>, Entry> entries;
};

Cache& TheCache() {
  static Cache* cache = new Cache();  // never destroyed, like its connections
  return *cache;
}

}  // namespace

base::Result<std::shared_ptr<grpc::Channel>> Dial(const base::ContextPtr& /*ctx*/, const std::string& address,
                                                  const std::shared_ptr<grpc::ChannelCredentials>& creds) {
  if (address.empty()) return base::Fail(base::Errorf("ssa: no agent address to dial"));
  Cache& cache = TheCache();
  std::lock_guard lock(cache.mu);
  auto key = std::make_pair(address, creds.get());
  if (auto it = cache.entries.find(key); it != cache.entries.end()) return it->second.channel;
  std::shared_ptr<grpc::Channel> channel =
      grpc::CreateChannel(address, creds ? creds : grpc::InsecureChannelCredentials());
  if (channel == nullptr) return base::Fail(base::Errorf("ssa: cannot make a connection to the agent at %s", address));
  cache.entries.emplace(std::move(key), Entry{creds, channel});
  return channel;
}

}  // namespace cloud::transport::ssa::service
