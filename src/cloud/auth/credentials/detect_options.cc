/*
 * Fills gaps in the caller's options at the moment a value is asked for and never writes the
 * defaults back, so an empty token endpoint follows the deployment values current at each call.
 */
#include "cloud/auth/credentials/detect_options.h"

#include "cloud/auth/internal/internal.h"
#include "cloud/deployment/deployment.h"
#include "cloud/platform/http/client.h"
#include "cloud/transport/hurm/internallog/internallog.h"

namespace cloud::auth::credentials {

std::shared_ptr<const platform::http::Client> DetectOptions::client() const {
  return Client ? Client : internal::DefaultClient();
}

std::shared_ptr<const transport::hurm::internallog::Logger> DetectOptions::logger() const {
  return transport::hurm::internallog::New(Logger);
}

std::string DetectOptions::tokenURL() const { return TokenURL.empty() ? deployment::Get().token_url : TokenURL; }

}  // namespace cloud::auth::credentials
