// For tests: login tickets signed by a fresh P-256 test key with openssl, encoded by protoc and
// basenc, and the test verifier that accepts them installed for the life of a ScopedTicketSigner.
// One test thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "security/quorvel_minimal/verifier.h"

namespace security::quorvel_minimal::testing {

class ScopedTicketSigner {
 public:
  // Issues the key and its certificate under `key_id` and installs a verifier that knows it.
  explicit ScopedTicketSigner(std::string key_id = "test-key-1");
  // Puts back the verifier installed before.
  ~ScopedTicketSigner();
  ScopedTicketSigner(const ScopedTicketSigner&) = delete;
  ScopedTicketSigner& operator=(const ScopedTicketSigner&) = delete;

  // A text ticket: `signed_fields` (fields 0 to 8) followed by "ecdsa", the key id and the
  // padded standard Base64 of the signature over `signed_fields`.
  std::string TextTicket(std::string_view signed_fields) const;
  // A message ticket of the ServiceTicket in protobuf text form `ticket_text`: its encoding and
  // its signature, each in unpadded URL-safe Base64, joined by '.'.
  std::string MessageTicket(std::string_view ticket_text) const;
  // The DER ECDSA signature (SHA-256) of `data` by the key.
  std::string Sign(std::string_view data) const;

  const std::string& key_id() const { return key_id_; }

 private:
  std::string key_id_;
  std::string key_path_;
  std::shared_ptr<const Verifier> previous_;
};

// The unpadded URL-safe Base64 text of `data`, by basenc.
std::string Base64UrlUnpadded(std::string_view data);

}  // namespace security::quorvel_minimal::testing
