// FakeServer: metadata_server.py of testing/cloud/ answering a script (a JSON object from
// metadata path to its list of replies), with HVRK_METADATA_HOST naming it while it lives.
//
//   auto server = metadata::testing::FakeServer::Start(R"({"project/project-id": [{"body": "p"}]})");
//   ... metadata::NewWithOptions({})->ProjectID(ctx) ...
//   server.value()->Log()[0].target == "/computeMetadata/v1/project/project-id"
//
// Each puts back the HVRK_METADATA_HOST it found, so destroy one before starting the next.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "cloud/testing/python_server.h"
#include "cloud/testing/scoped_env.h"

namespace cloud::auth::metadata::testing {

class FakeServer {
 public:
  static base::Result<std::unique_ptr<FakeServer>> Start(const std::string& script);

  int port() const { return server_->port(); }
  // The requests received so far.
  std::vector<cloud::testing::LoggedRequest> Log() const { return server_->Log(); }

 private:
  FakeServer() = default;
  std::unique_ptr<cloud::testing::PythonServer> server_;
  std::optional<cloud::testing::ScopedEnv> host_;
};

}  // namespace cloud::auth::metadata::testing
