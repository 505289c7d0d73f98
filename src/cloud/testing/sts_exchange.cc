/*
 * Turns the expected token exchange into a one-entry JSON script for the Python server, pairing
 * the form and credentials to expect with the answer to send.
 */
#include "cloud/testing/sts_exchange.h"

#include <nlohmann/json.hpp>

namespace cloud::testing {

base::Result<std::unique_ptr<PythonServer>> StartSTSExchange(const STSExchange& exchange) {
  nlohmann::json basic = nullptr;
  // Becomes a two-element array, [id, secret]; without credentials it stays JSON null, which the
  // script still receives under "basic".
  if (exchange.basic) basic = {exchange.basic->first, exchange.basic->second};
  const nlohmann::json form = {{"audience", exchange.audience},
                               {"grant_type", "urn:ietf:params:oauth:grant-type:token-exchange"},
                               {"requested_token_type", "urn:ietf:params:oauth:token-type:access_token"},
                               {"scope", exchange.scope},
                               {"subject_token", exchange.subject_token},
                               {"subject_token_type", "urn:ietf:params:oauth:token-type:jwt"}};
  const nlohmann::json reply = {{"access_token", exchange.access_token}, {"token_type", "Bearer"}, {"expires_in", 3600}};
  // The reply is dumped to text first, so it travels as a JSON string inside the script.
  const nlohmann::json script = nlohmann::json::array(
      {{{"expect", {{"form", form}, {"basic", basic}}}, {"body", reply.dump()}}});
  return PythonServer::Start("sts_server.py", {"--script", script.dump()});
}

}  // namespace cloud::testing
