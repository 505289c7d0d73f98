// credentials: finding the caller's default credentials. DetectDefault looks, in a fixed order,
// at explicit JSON, an explicit file, the file named by HALVANE_APPLICATION_CREDENTIALS, the
// user's well-known file and finally the cloud VM's metadata server, and returns Credentials
// ready to mint tokens.
//
// DetectDefault may be called from several threads at once (each with its own options); it
// shares only what its collaborators keep for the process (the metadata probe and project id).
#pragma once

#include <memory>

#include "base/result.h"
#include "cloud/auth/credentials.h"
#include "cloud/auth/credentials/detect_options.h"

namespace cloud::auth::credentials {

// The caller's default credentials, from the first of these that is given or found:
//   1. opts->CredentialsJSON, a credentials document;
//   2. the document at opts->CredentialsFile;
//   3. the document at the path HALVANE_APPLICATION_CREDENTIALS names;
//   4. the user's well-known credentials file, when it can be read at all;
//   5. the metadata server of the cloud VM this process runs on (ComputeCredentials).
// A document is either an OAuth client-secrets document (a client with a redirect URI: tokens by
// the three-legged flow through opts->AuthHandlerOptions) or a typed credentials document.
// Errors: the options are checked before anything is read ("credentials: options must be
// provided", "credentials: both scopes and audience were provided", "credentials: both
// credentials file and JSON were provided"); reading 2 or 3 and any document found fail as
// they came; with nothing found, "credentials: could not find default credentials. See <link>
// for more information". May write UseSelfSignedJWT into `*opts`.
base::Result<std::shared_ptr<const Credentials>> DetectDefault(DetectOptions* opts);

// Whether the metadata server answers (the metadata client's probe, kept for the process).
bool OnHVRK();

// Credentials for the metadata server's default service account of this VM: tokens asked of
// the metadata server (through a metadata client that shares the default client's HTTP clients
// and logs to the options' logger) and kept in a token cache, the project from
// "project/project-id", the universe domain read once, and no quota project. With the regional
// access boundary switch on, the tokens carry the boundary of the VM's default service account.
base::Result<std::shared_ptr<const Credentials>> ComputeCredentials(const DetectOptions& opts);

}  // namespace cloud::auth::credentials
