/*
 * Turns a flat JSON object of strings into process-wide deployment values and a separate set of
 * client limits. The members are first checked for type and gathered in a map, then applied one by
 * one to a local copy of the current values. That copy is installed after the last member has been
 * accepted, so an early return leaves the deployment as it was.
 */
#include "testing/e2e/localcloud.h"

#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>

#include "base/flag/parse.h"
#include "base/format.h"
#include "cloud/deployment/testing/values.h"

namespace e2e {
namespace {

// An empty file gives an empty string, not an error; the caller's own checks then refuse it.
base::Result<std::string> ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Fail(base::Errorf("cannot open %q", path));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return base::Fail(base::Errorf("cannot read %q", path));
  return text;
}

}  // namespace

base::Result<offline::external::attest::client::CloudLimits> ApplyLocalCloud(const std::string& path) {
  base::Result<std::string> text = ReadText(path);
  if (!text) return base::Fail(base::Errorf("local cloud: %v", text.error()));
  // Without exceptions, malformed text gives a discarded value, which is no object, so the next
  // check catches syntax errors too.
  const nlohmann::json doc = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return base::Fail(base::Errorf("local cloud: %q is not a JSON object", path));
  std::map<std::string, std::string> members;
  for (const auto& [key, value] : doc.items()) {
    if (!value.is_string()) return base::Fail(base::Errorf("local cloud: %q: %q is not a text", path, key));
    members[key] = value.get<std::string>();
  }

  // Starting from the current values keeps those that the file does not mention.
  cloud::deployment::Values values = cloud::deployment::Get();
  offline::external::attest::client::CloudLimits limits;
  for (const auto& [key, value] : members) {
    if (key == "token_request_timeout" || key == "store_stall_timeout" || key == "kms_attempt_timeout") {
      base::Result<base::Duration> limit = base::flag::ParseDuration(value);
      if (!limit || *limit <= base::Duration::zero()) {
        return base::Fail(base::Errorf("local cloud: %q: %s %q is no positive duration", path, key, value));
      }
      // This limit travels with the deployment values; the other two reach the clients only
      // through the returned limits.
      if (key == "token_request_timeout") values.token_request_timeout = *limit;
      if (key == "store_stall_timeout") limits.store_stall_timeout = *limit;
      if (key == "kms_attempt_timeout") limits.kms_attempt_timeout = *limit;
      continue;
    }
    if (key == "storage_endpoint") {
      values.storage_endpoint_template = value;
      values.storage_mtls_endpoint = value;
    } else if (key == "kms_endpoint") {
      values.kms_endpoint_template = value;
      values.kms_mtls_endpoint = value;
    } else if (key == "token_url") {
      values.token_url = value;
      values.mtls_token_url = value;
    } else if (key == "root_ca_file") {
      // A relative path is resolved against the working directory, not the JSON file's.
      base::Result<std::string> pem = ReadText(value);
      if (!pem) return base::Fail(base::Errorf("local cloud: %q: root_ca_file: %v", path, pem.error()));
      if (pem->find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
        return base::Fail(base::Errorf("local cloud: %q: root_ca_file %q holds no PEM certificate", path, value));
      }
      values.root_cas_pem = *pem;
    } else if (key == "metadata_probe_address") {
      values.metadata_probe_address = value;
    } else {
      // Refusing unknown names keeps a misspelt member from silently leaving a built-in value in
      // force.
      return base::Fail(base::Errorf("local cloud: %q: unknown member %q", path, key));
    }
  }
  // For the whole process: the tool reads the values until it exits.
  new cloud::deployment::testing::ScopedValues(std::move(values));
  return limits;
}

}  // namespace e2e
