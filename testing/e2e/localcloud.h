// The local-cloud variant of the tool (ferrovault-attest-localcloud), built with the tests: the
// shipped tool with its cloud deployment's values replaced, before start-up, by those of a JSON
// file that FERROVAULT_LOCALCLOUD names, so that its cloud clients talk to loopback fakes and
// trust only the fakes' CA (HTTP and gRPC alike), or, when the file names none, the system's roots
// as the shipped tool does. The shipped binary links none of this and has no such switch.
//
// The file is one JSON object of texts; each member replaces the values named beside it, and
// members it does not name are refused:
//   "storage_endpoint"        the object store's JSON API endpoint and its mutual-TLS endpoint
//                             ("https://127.0.0.1:<port>/storage/v1/")
//   "kms_endpoint"            the key-management service's gRPC endpoint and its mutual-TLS
//                             endpoint ("127.0.0.1:<port>")
//   "token_url"               the default OAuth 2.0 token endpoint and its mutual-TLS form
//   "root_ca_file"            a PEM file of the only roots that the HTTP transports and gRPC
//                             channels trust; absent: the system's roots
//   "metadata_probe_address"  where the metadata server's probe goes ("127.0.0.1:<port>")
// and, as durations ("2s", "500ms"), limits shorter than the tool's, so that runs against a
// stalled service end sooner (each is the built-in one when absent):
//   "token_request_timeout"   the whole of one token request
//   "store_stall_timeout"     the object store's first read-stall time-out
//   "kms_attempt_timeout"     each key-management attempt
#pragma once

#include <string>

#include "base/result.h"
#include "offline/external/attest/client/activation.h"

namespace e2e {

// Reads the file at `path`, makes its values the deployment's for the rest of the process and
// returns the cloud clients' limits it names. Errors name the file and what is wrong with it;
// nothing is replaced then.
base::Result<offline::external::attest::client::CloudLimits> ApplyLocalCloud(const std::string& path);

}  // namespace e2e
