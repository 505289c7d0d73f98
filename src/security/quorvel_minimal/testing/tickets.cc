/*
 * Makes signed login tickets for tests by running external tools (basenc, openssl, protoc) and
 * installs a verifier that knows the signing key. The constructor issues a test certificate,
 * builds the verifier from it and swaps it in; the destructor puts the previous one back, so
 * nested signers must end in reverse order.
 */
#include "security/quorvel_minimal/testing/tickets.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/base64/base64.h"
#include "base/bytes.h"
#include "base/testutil/child.h"
#include "cloud/testing/local_ca.h"
#include "security/quorvel_minimal/testing/test_verifier.h"

namespace security::quorvel_minimal::testing {
namespace {

std::string RunTool(const std::vector<std::string>& argv, std::string_view input) {
  const base::testutil::ChildRun run = base::testutil::RunChild(argv, {}, {}, std::string(input));
  // EXPECT is used because ASSERT needs a function returning void. After a failure the caller goes
  // on with whatever the tool printed.
  EXPECT_EQ(run.exit_code, 0) << argv[0] << ": " << run.err;
  return run.out;
}

}  // namespace

std::string Base64UrlUnpadded(std::string_view data) {
  std::string text = RunTool({"basenc", "--base64url", "--wrap=0"}, data);
  // The message form takes unpadded Base64, so the '=' signs have to go.
  std::erase_if(text, [](char c) { return c == '=' || c == '\n'; });
  return text;
}

ScopedTicketSigner::ScopedTicketSigner(std::string key_id) : key_id_(std::move(key_id)) {
  const cloud::testing::IssuedCertificate cert = cloud::testing::IssueTestCertificate("EC", "ticket-signer");
  key_path_ = cert.key;
  auto verifier = TestVerifier::FromCertificates({{key_id_, cert.cert_pem}});
  EXPECT_TRUE(verifier.has_value()) << base::ToString(verifier.error());
  // If the build failed, null is installed instead of leaving the previous verifier in place.
  previous_ = SetVerifier(verifier ? *verifier : nullptr);
}

ScopedTicketSigner::~ScopedTicketSigner() { SetVerifier(previous_); }

std::string ScopedTicketSigner::Sign(std::string_view data) const {
  return RunTool({"openssl", "dgst", "-sha256", "-sign", key_path_}, data);
}

std::string ScopedTicketSigner::TextTicket(std::string_view signed_fields) const {
  // Covers fields 0 to 8 without the '|' that follows them, the same bytes the parser verifies.
  const std::string signature = Sign(signed_fields);
  return std::string(signed_fields) + "|ecdsa|" + key_id_ + "|" + base::base64::Encode(base::AsBytes(signature));
}

std::string ScopedTicketSigner::MessageTicket(std::string_view ticket_text) const {
  const std::string body = RunTool({"protoc", "--proto_path=" + std::string(HALVANE_SOURCE_DIR) + "/src",
                                    "--encode=security.quorvel.ServiceTicket", "security/proto/service_ticket.proto"},
                                   ticket_text);
  // The signature is made over the raw wire bytes, before Base64, because the parser verifies the
  // decoded first part.
  return Base64UrlUnpadded(body) + "." + Base64UrlUnpadded(Sign(body));
}

}  // namespace security::quorvel_minimal::testing
