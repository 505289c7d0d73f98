#include "cloud/auth/internal/credsfile/credsfile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "cloud/testing/scoped_env.h"

namespace cloud::auth::internal::credsfile {
namespace {

using ::cloud::testing::ScopedEnv;

std::string ReadTestdata(const std::string& name) {
  std::ifstream in(std::string(HALVANE_SOURCE_DIR) + "/src/cloud/auth/internal/credsfile/testdata/" + name,
                   std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_FALSE(s.str().empty()) << name;
  return s.str();
}

TEST(ParseFileType, KindsAndDecodingErrors) {
  struct Case {
    const char* doc;
    const char* want;  // null: an error
  };
  const Case cases[] = {
      {R"({"type": "service_account"})", "service_account"},
      {R"({"type": "x", "private_key": 1})", "x"},  // only "type" is read
      {R"({})", ""},
      {R"({"type": ""})", ""},
      {R"({"type": null})", ""},
      {R"({"Type": "service_account"})", ""},  // names match exactly
      {R"({"type": 7})", nullptr},
      {R"([{"type": "service_account"}])", nullptr},
      {R"("service_account")", nullptr},
      {"null", nullptr},
      {"", nullptr},
      {R"({"type": "service_account")", nullptr},
      {R"({"type": "a"} {"type": "b"})", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    auto got = ParseFileType(c.doc);
    if (c.want == nullptr) {
      EXPECT_FALSE(got.has_value());
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, c.want);
    }
  }
  EXPECT_EQ(ParseFileType(R"({"type": 7})").error().message(),
            "json: cannot unmarshal number 7 into member \"type\" of type string");
  EXPECT_EQ(ParseFileType("[]").error().message(), "json: cannot unmarshal array into value of type object");
}

TEST(ParseRecords, EveryMemberOfEveryKind) {
  auto sa = ParseServiceAccount(ReadTestdata("service_account.json"));
  ASSERT_TRUE(sa.has_value()) << sa.error().message();
  EXPECT_EQ(sa->Type, "service_account");
  EXPECT_EQ(sa->ProjectID, "proj");
  EXPECT_EQ(sa->PrivateKeyID, "kid1");
  EXPECT_EQ(sa->PrivateKey, "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
  EXPECT_EQ(sa->ClientEmail, "sa@proj.example");
  EXPECT_EQ(sa->ClientID, "123");
  EXPECT_EQ(sa->AuthURL, "https://accounts.example/o/oauth2/auth");
  EXPECT_EQ(sa->TokenURL, "https://oauth2.example/token");
  EXPECT_EQ(sa->UniverseDomain, "example.test");

  auto user = ParseUserCredentials(ReadTestdata("authorized_user.json"));
  ASSERT_TRUE(user.has_value()) << user.error().message();
  EXPECT_EQ(user->Type, "authorized_user");
  EXPECT_EQ(user->ClientID, "cid");
  EXPECT_EQ(user->ClientSecret, "cs");
  EXPECT_EQ(user->QuotaProjectID, "qp");
  EXPECT_EQ(user->RefreshToken, "rt");
  EXPECT_EQ(user->UniverseDomain, "example.test");

  auto ea = ParseExternalAccount(ReadTestdata("external_account.json"));
  ASSERT_TRUE(ea.has_value()) << ea.error().message();
  EXPECT_EQ(ea->ClientID, "cid");
  EXPECT_EQ(ea->ClientSecret, "csecret");
  EXPECT_EQ(ea->Audience, "//iam.example/projects/1/locations/global/workloadIdentityPools/p/providers/q");
  EXPECT_EQ(ea->SubjectTokenType, "urn:ietf:params:oauth:token-type:jwt");
  EXPECT_EQ(ea->ServiceAccountImpersonationURL,
            "https://iamcredentials.example/v1/projects/-/serviceAccounts/sa@p.example:generateAccessToken");
  EXPECT_EQ(ea->TokenURL, "https://sts.example/v1/token");
  EXPECT_EQ(ea->TokenInfoURL, "https://sts.example/v1/introspect");
  ASSERT_TRUE(ea->ServiceAccountImpersonation.has_value());
  EXPECT_EQ(ea->ServiceAccountImpersonation->TokenLifetimeSeconds, 2800);
  EXPECT_EQ(ea->QuotaProjectID, "quota");
  EXPECT_EQ(ea->WorkforcePoolUserProject, "wpup");
  EXPECT_EQ(ea->UniverseDomain, "example.test");
  ASSERT_TRUE(ea->CredentialSource.has_value());
  const CredentialSource& src = *ea->CredentialSource;
  EXPECT_EQ(src.File, "/var/run/token");
  EXPECT_EQ(src.URL, "http://127.0.0.1:9/token");
  EXPECT_EQ(src.Headers, (std::map<std::string, std::string>{{"Metadata", "True"}, {"X-Other", "x"}}));
  ASSERT_TRUE(src.Executable.has_value());
  EXPECT_EQ(src.Executable->Command, "/bin/mint --json");
  EXPECT_EQ(src.Executable->TimeoutMillis, 5000);
  EXPECT_EQ(src.Executable->OutputFile, "/tmp/out.json");
  ASSERT_TRUE(src.Certificate.has_value());
  EXPECT_TRUE(src.Certificate->UseDefaultCertificateConfig);
  EXPECT_EQ(src.Certificate->CertificateConfigLocation, "/etc/cfg.json");
  EXPECT_EQ(src.Certificate->TrustChainPath, "/etc/chain.pem");
  EXPECT_EQ(src.EnvironmentID, "aws1");
  EXPECT_EQ(src.RegionURL, "http://127.0.0.1:9/region");
  EXPECT_EQ(src.RegionalCredVerificationURL, "https://sts.{region}.example?Action=GetCallerIdentity");
  EXPECT_EQ(src.CredVerificationURL, "https://sts.example/verify");
  EXPECT_EQ(src.IMDSv2SessionTokenURL, "http://127.0.0.1:9/session");
  ASSERT_TRUE(src.Format.has_value());
  EXPECT_EQ(src.Format->Type, "json");
  EXPECT_EQ(src.Format->SubjectTokenFieldName, "id_token");

  auto eaau = ParseExternalAccountAuthorizedUser(ReadTestdata("external_account_authorized_user.json"));
  ASSERT_TRUE(eaau.has_value()) << eaau.error().message();
  EXPECT_EQ(eaau->Audience, "aud");
  EXPECT_EQ(eaau->ClientID, "cid");
  EXPECT_EQ(eaau->ClientSecret, "cs");
  EXPECT_EQ(eaau->RefreshToken, "rt");
  EXPECT_EQ(eaau->TokenURL, "https://sts.example/token");
  EXPECT_EQ(eaau->TokenInfoURL, "https://sts.example/info");
  EXPECT_EQ(eaau->RevokeURL, "https://sts.example/revoke");
  EXPECT_EQ(eaau->QuotaProjectID, "qp");
  EXPECT_EQ(eaau->UniverseDomain, "example.test");

  auto wvnt = ParseWVNTServiceAccount(ReadTestdata("wvnt_service_account.json"));
  ASSERT_TRUE(wvnt.has_value()) << wvnt.error().message();
  EXPECT_EQ(wvnt->FormatVersion, "1");
  EXPECT_EQ(wvnt->Project, "wproj");
  EXPECT_EQ(wvnt->Name, "acct");
  EXPECT_EQ(wvnt->CertPath, "/etc/ca.pem");
  EXPECT_EQ(wvnt->PrivateKeyID, "kid");
  EXPECT_EQ(wvnt->PrivateKey, "pem");
  EXPECT_EQ(wvnt->TokenURL, "https://wvnt.example/token");
  EXPECT_EQ(wvnt->UniverseDomain, "example.test");

  auto secrets = ParseClientCredentials(ReadTestdata("client_secrets.json"));
  ASSERT_TRUE(secrets.has_value()) << secrets.error().message();
  EXPECT_FALSE(secrets->Web.has_value());
  ASSERT_TRUE(secrets->Installed.has_value());
  EXPECT_EQ(secrets->Installed->ClientID, "cid");
  EXPECT_EQ(secrets->Installed->ClientSecret, "cs");
  EXPECT_EQ(secrets->Installed->RedirectURIs,
            (std::vector<std::string>{"http://127.0.0.1:1/cb", "urn:ietf:wg:oauth:2.0:oob"}));
  EXPECT_EQ(secrets->Installed->AuthURI, "https://accounts.example/auth");
  EXPECT_EQ(secrets->Installed->TokenURI, "https://oauth2.example/token");
  EXPECT_EQ(secrets->UniverseDomain, "example.test");
}

TEST(ParseRecords, AbsentAndNullObjectsStayAbsent) {
  auto ea = ParseExternalAccount(
      R"({"credential_source": {"executable": null, "format": null}, "service_account_impersonation": null})");
  ASSERT_TRUE(ea.has_value()) << ea.error().message();
  ASSERT_TRUE(ea->CredentialSource.has_value());
  EXPECT_FALSE(ea->CredentialSource->Executable.has_value());
  EXPECT_FALSE(ea->CredentialSource->Certificate.has_value());
  EXPECT_FALSE(ea->CredentialSource->Format.has_value());
  EXPECT_FALSE(ea->ServiceAccountImpersonation.has_value());
  // Present but empty is not absent: the handlers tell the two apart.
  auto empty = ParseExternalAccount(R"({"service_account_impersonation": {}})");
  ASSERT_TRUE(empty.has_value());
  ASSERT_TRUE(empty->ServiceAccountImpersonation.has_value());
  EXPECT_EQ(empty->ServiceAccountImpersonation->TokenLifetimeSeconds, 0);
}

TEST(ParseRecords, StrictTypes) {
  struct Case {
    const char* doc;
    const char* error;
  };
  const Case cases[] = {
      {R"({"credential_source": {"executable": {"timeout_millis": "5000"}}})",
       "json: cannot unmarshal string into member \"credential_source.executable.timeout_millis\" of type int64"},
      {R"({"credential_source": {"executable": {"timeout_millis": 5000.5}}})",
       "json: cannot unmarshal number 5000.5 into member \"credential_source.executable.timeout_millis\" of type int64"},
      {R"({"service_account_impersonation": {"token_lifetime_seconds": "3600"}})",
       "json: cannot unmarshal string into member \"service_account_impersonation.token_lifetime_seconds\" of type "
       "int64"},
      {R"({"credential_source": {"headers": {"a": 1}}})",
       "json: cannot unmarshal number 1 into member \"credential_source.headers.a\" of type string"},
      {R"({"credential_source": {"certificate": {"use_default_certificate_config": "true"}}})",
       "json: cannot unmarshal string into member \"credential_source.certificate.use_default_certificate_config\" "
       "of type bool"},
      {R"({"credential_source": []})", "json: cannot unmarshal array into member \"credential_source\" of type object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    auto got = ParseExternalAccount(c.doc);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), c.error);
  }
  auto delegates = ParseImpersonatedServiceAccount(R"({"delegates": "one@p.example"})");
  ASSERT_FALSE(delegates.has_value());
}

TEST(ParseImpersonatedServiceAccount, KeepsTheSourceByteForByte) {
  const std::string doc = ReadTestdata("impersonated.json");
  auto f = ParseImpersonatedServiceAccount(doc);
  ASSERT_TRUE(f.has_value()) << f.error().message();
  const std::string want =
      "{\"type\":\"authorized_user\",  \"client_id\":\"id\", \"refresh_token\" : \"rt\",\n"
      "      \"not_a_member_we_know\": {\"nested\": [\"\\u00e9\", 1e3, null]}}";
  EXPECT_EQ(f->CredSource, want);
  EXPECT_EQ(f->Delegates, (std::vector<std::string>{"d1@p.example", "d2@p.example"}));
  EXPECT_EQ(f->Scopes, (std::vector<std::string>{"https://scopes.example/auth/a"}));
  EXPECT_EQ(f->ServiceAccountImpersonationURL,
            "https://iamcredentials.example/v1/projects/-/serviceAccounts/target@p.example:generateAccessToken");
  EXPECT_EQ(f->UniverseDomain, "example.test");
  // The kept source reads again as a document of its own.
  EXPECT_EQ(ParseFileType(f->CredSource).value(), "authorized_user");

  for (const char* absent : {R"({})", R"({"source_credentials": null})"}) {
    auto g = ParseImpersonatedServiceAccount(absent);
    ASSERT_TRUE(g.has_value());
    EXPECT_EQ(g->CredSource, "");
  }
}

TEST(GetFileNameFromEnv, IsTheVariablesValue) {
  ScopedEnv creds("HALVANE_APPLICATION_CREDENTIALS", "/tmp/creds.json");
  EXPECT_EQ(GetFileNameFromEnv(), "/tmp/creds.json");
}

TEST(CheckSecretEndpoint, HTTPSOrLoopback) {
  struct Case {
    const char* url;
    bool ok;
  };
  const Case cases[] = {
      {"", true},
      {"https://oauth2.example/token", true},
      {"https://oauth2.example:8443/token?x=1", true},
      {"http://127.0.0.1:8080/token", true},
      {"http://127.9.9.9/token", true},
      {"http://[::1]:8080/token", true},
      {"http://localhost:1/token", true},
      {"http://oauth2.example/token", false},
      {"http://127.0.0.1.oauth2.example/token", false},
      {"http://localhost.oauth2.example/token", false},
      {"http://128.0.0.1/token", false},
      {"http://[::2]/token", false},
      {"ftp://oauth2.example/token", false},
      {"file:///etc/passwd", false},
      {"https:///token", false},
      {"/token", false},
      {"oauth2.example/token", false},
      {"http://%zz", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(!CheckSecretEndpoint("token_uri", c.url), c.ok);
  }
  EXPECT_EQ(CheckSecretEndpoint("token_uri", "http://user:pw@oauth2.example/token").message(),
            "credentials: \"token_uri\" must be an https URL: \"http://user:[redacted]@oauth2.example/token\"");
}

}  // namespace
}  // namespace cloud::auth::internal::credsfile
