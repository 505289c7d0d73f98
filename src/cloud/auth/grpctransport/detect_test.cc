// The detection options of a gRPC connection: the internal defaults, the caller's record left
// alone, and a token client that presents the certificate source to a real TLS server that
// asks for one (openssl s_server).
#include "cloud/auth/grpctransport/detect.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cloud/deployment/testing/values.h"
#include "cloud/platform/http/body.h"
#include "cloud/platform/http/client.h"
#include "cloud/testing/external_peers.h"
#include "cloud/testing/local_ca.h"
#include "cloud/transport/internal/cert/cert.h"
#include "crypto/pem.h"
#include "crypto/x509.h"

namespace cloud::auth::grpctransport {
namespace {

using ::cloud::testing::TestCA;

// Ignores what the server asks for and gives the test CA's client certificate with its key, so the
// handshake depends on the test's data alone. The PEM text is parsed anew on each request.
class TestClientCertificate final : public ::cloud::transport::internal::cert::Source {
 public:
  base::Result<::cloud::transport::internal::cert::Certificate> GetClientCertificate(
      const ::cloud::transport::internal::cert::CertificateRequestInfo&) const override {
    ::cloud::transport::internal::cert::Certificate c;
    c.chain.push_back(crypto::Certificate::ParseDer(crypto::FirstPemBlock(TestCA().client_cert_pem).value().der).value());
    c.key = std::make_shared<const crypto::PrivateKey>(crypto::PrivateKey::ParsePem(TestCA().client_key_pem).value());
    return c;
  }
};

TEST(GRPCResolveDetectOptions, DefaultsKeepTheCallersRecord) {
  Options o;
  // A named audience selects self-signed JWTs and keeps the default scopes out: "aud" wins over
  // "def", and {"s"} is not applied.
  o.DetectOpts = credentials::DetectOptions{.Audience = "aud"};
  o.InternalOptions = InternalOptions{.DefaultAudience = "def", .DefaultScopes = {"s"}};
  credentials::DetectOptions d = resolveDetectOptions(o);
  EXPECT_TRUE(d.UseSelfSignedJWT);
  EXPECT_EQ(d.Audience, "aud");
  EXPECT_TRUE(d.Scopes.empty());
  EXPECT_FALSE(o.DetectOpts->UseSelfSignedJWT);

  // With no record from the caller the default scopes are taken, the default audience is not, and
  // self-signed JWTs stay off.
  Options defaults;
  defaults.InternalOptions = InternalOptions{.DefaultAudience = "def", .DefaultScopes = {"s"}};
  d = resolveDetectOptions(defaults);
  EXPECT_EQ(d.Scopes, std::vector<std::string>{"s"});
  EXPECT_TRUE(d.Audience.empty());
  EXPECT_FALSE(d.UseSelfSignedJWT);
  EXPECT_FALSE(d.Client);
  EXPECT_TRUE(d.Logger);
}

TEST(GRPCResolveDetectOptions, CertificateSourceGivesMutualTLSTokenClient) {
  deployment::Values v = deployment::Get();
  // The values must be in place before resolveDetectOptions reads them, and `values` keeps them
  // until the test ends. The token URL on port 1 is only compared as text; the request goes to the
  // peer.
  v.root_cas_pem = TestCA().ca_pem;
  v.mtls_token_url = "https://127.0.0.1:1/token";
  deployment::testing::ScopedValues values(v);
  // "-Verify" with a capital V makes s_server fail the handshake when the client sends no
  // certificate; 1 is the verification depth.
  auto peer = cloud::testing::StartSServer({"-Verify", "1"});
  ASSERT_TRUE(peer) << peer.error().message();

  Options o;
  o.ClientCertProvider = std::make_shared<const TestClientCertificate>();
  credentials::DetectOptions d = resolveDetectOptions(o);
  EXPECT_EQ(d.TokenURL, "https://127.0.0.1:1/token");
  ASSERT_TRUE(d.Client);
  EXPECT_EQ(d.Client->timeout(), std::chrono::seconds(30));  // as every token client of the library
  auto resp = d.Client->Get(base::Background(), peer->URL("/"));
  ASSERT_TRUE(resp) << resp.error().message();
  auto page = platform::http::ReadAll(*resp->body);
  (void)resp->body->Close();
  ASSERT_TRUE(page) << page.error().message();
  // The client certificate's subject in the server's page proves that the certificate was
  // presented.
  EXPECT_NE(page->find("CN=halvane-test-client"), std::string::npos) << *page;
}

}  // namespace
}  // namespace cloud::auth::grpctransport
