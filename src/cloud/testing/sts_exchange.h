// StartSTSExchange: sts_server.py of testing/cloud/ scripted for one token exchange of a workload
// identity pool's subject token, the form an external account file asks for. It answers the
// exchange that matches with `access_token` and refuses any other request.
//
//   auto sts = cloud::testing::StartSTSExchange({.scope = "s", .subject_token = "subject",
//                                                .access_token = "exchanged"}).value();
//   doc["token_url"] = sts->URL("/v1/token");
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/result.h"
#include "cloud/testing/python_server.h"

namespace cloud::testing {

struct STSExchange {
  // The audience of src/cloud/auth/internal/credsfile/testdata/external_account.json.
  std::string audience = "//iam.example/projects/1/locations/global/workloadIdentityPools/p/providers/q";
  std::string scope;
  std::string subject_token;  // a JWT-typed subject token
  // The client id and secret the exchange must carry as Basic authorization; none: no
  // Authorization at all.
  std::optional<std::pair<std::string, std::string>> basic = std::nullopt;
  std::string access_token;  // the Bearer token answered, valid for an hour
};

base::Result<std::unique_ptr<PythonServer>> StartSTSExchange(const STSExchange& exchange);

}  // namespace cloud::testing
