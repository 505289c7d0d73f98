// Test helpers for the code that reads DialSettings: an option that edits the settings with a
// function (for the fields that have no option kind of their own), the environment switches of
// credential and endpoint choice, all unset for a test's scope, and a certificate source that
// presents the test CA's client certificate.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "cloud/testing/local_ca.h"
#include "cloud/testing/scoped_env.h"
#include "cloud/transport/internal/cert/cert.h"
#include "cloud/transport/internal/settings.h"
#include "cloud/transport/option/option.h"
#include "crypto/keys.h"
#include "crypto/pem.h"
#include "crypto/x509.h"

namespace cloud::transport::internal::testing {

class EditOption final : public option::ClientOption {
 public:
  explicit EditOption(std::function<void(DialSettings&)> edit) : edit_(std::move(edit)) {}
  void Apply(DialSettings& s) const override { edit_(s); }

 private:
  std::function<void(DialSettings&)> edit_;
};

inline option::ClientOptionPtr Edit(std::function<void(DialSettings&)> edit) {
  return std::make_shared<const EditOption>(std::move(edit));
}

struct CleanEnv {
  using ScopedEnv = cloud::testing::ScopedEnv;
  ScopedEnv file{"HALVANE_APPLICATION_CREDENTIALS", std::nullopt};
  ScopedEnv universe{"HALVANE_CLOUD_UNIVERSE_DOMAIN", std::nullopt};
  ScopedEnv quota{"HALVANE_CLOUD_QUOTA_PROJECT", std::nullopt};
  ScopedEnv enable{"HALVANE_API_GO_EXPERIMENTAL_ENABLE_NEW_AUTH_LIB", std::nullopt};
  ScopedEnv disable{"HALVANE_API_GO_EXPERIMENTAL_DISABLE_NEW_AUTH_LIB", std::nullopt};
  ScopedEnv cert{"HALVANE_API_USE_CLIENT_CERTIFICATE", std::nullopt};
  ScopedEnv mtls{"HALVANE_API_USE_MTLS_ENDPOINT", std::nullopt};
  ScopedEnv mtls_old{"HALVANE_API_USE_MTLS", std::nullopt};
  ScopedEnv ssa{"EXPERIMENTAL_HALVANE_API_USE_SSA", std::nullopt};
};

class TestClientCertSource final : public cert::Source {
 public:
  base::Result<cert::Certificate> GetClientCertificate(const cert::CertificateRequestInfo&) const override {
    const auto& ca = cloud::testing::TestCA();
    cert::Certificate c;
    c.chain.push_back(crypto::Certificate::ParseDer(crypto::FirstPemBlock(ca.client_cert_pem).value().der).value());
    c.key = std::make_shared<crypto::PrivateKey>(crypto::PrivateKey::ParsePem(ca.client_key_pem).value());
    return c;
  }
};

}  // namespace cloud::transport::internal::testing
