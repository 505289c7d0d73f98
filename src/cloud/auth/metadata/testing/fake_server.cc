/*
 * Starts the scripted Python server, then points kMetadataHostEnv at it; a failed start leaves the
 * environment untouched.
 */
#include "cloud/auth/metadata/testing/fake_server.h"

#include "cloud/auth/metadata/metadata.h"

namespace cloud::auth::metadata::testing {

base::Result<std::unique_ptr<FakeServer>> FakeServer::Start(const std::string& script) {
  auto server = cloud::testing::PythonServer::Start("metadata_server.py", {"--script", script});
  if (!server) return base::Fail(server.error());
  std::unique_ptr<FakeServer> fake(new FakeServer());
  fake->server_ = std::move(*server);
  // Declared after server_, host_ is destroyed first, so the variable is restored before the
  // server goes.
  fake->host_.emplace(std::string(kMetadataHostEnv).c_str(), "127.0.0.1:" + std::to_string(fake->server_->port()));
  return fake;
}

}  // namespace cloud::auth::metadata::testing
