// Log values of one HTTP exchange, for the records the cloud libraries write about token
// requests and API calls.
//
// A value holds the method, the URL, the headers and the body's payload, and is computed only
// when a record that holds it is written. Credentials never reach the log in the clear: the
// values of the Authorization, Proxy-Authorization, X-hlvn-api-key and X-aws-ec2-metadata-token
// headers and of headers whose name ends in "encryption-key"; the URL's password and credential
// query values (url::Redact); in a JSON payload, at any depth, members named like a credential
// (ignoring case and "_": ending in "token", or "clientsecret", "assertion", "privatekey",
// "password", "secretaccesskey"); in a form payload the same fields and "key", "code" and
// "code_verifier". Each call site may name further fields, or leave the payload out.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/platform/http/request.h"
#include "cloud/transport/hurm/internallog/internallog.h"

namespace cloud::transport::hurm::internallog {

// What one call site keeps out of a logged exchange beyond what is always masked.
struct PayloadFilter {
  // Leave the payload out entirely.
  bool no_payload = false;
  // Further JSON member or form field names to mask (compared ignoring case and "_").
  std::vector<std::string> fields;
};

// The request: "method", "url", "headers" (when there are any), "payload" (when the body gives
// one). A null request gives an empty value.
Value HTTPRequest(const platform::http::Request* req, std::string body, PayloadFilter filter = {});
// The response: "status" (the code in decimal), "headers", "payload".
Value HTTPResponse(const platform::http::Response* resp, std::string body, PayloadFilter filter = {});

// The "payload" attribute of a body, or nothing: a body that starts with "{" or "[" is parsed
// and written nested (nothing when it does not parse); any other body is its text, compacted
// when it is JSON. Credentials are masked as above.
std::optional<Attr> ProcessPayload(std::string_view body, const PayloadFilter& filter = {});

// The masking rules, by name.
bool IsCredentialHeader(std::string_view name);
bool IsCredentialMember(std::string_view name);

}  // namespace cloud::transport::hurm::internallog
