/*
 * Decodes AWS credentials from JSON text: a strict parse first, then one reader pass that copies
 * three members into the result, with "Token" landing in SessionToken.
 */
#include "cloud/auth/credentials/externalaccount/options.h"

#include "cloud/platform/strictjson/strictjson.h"

namespace cloud::auth::credentials::externalaccount {

namespace strictjson = platform::strictjson;

base::Result<AwsSecurityCredentials> ParseAwsSecurityCredentials(std::string_view json) {
  auto doc = strictjson::Document::Parse(json);
  if (!doc) return base::Fail(doc.error());
  AwsSecurityCredentials out;
  strictjson::Reader r(doc->root());
  r.CaseInsensitive()
      .String("AccessKeyID", out.AccessKeyID)
      .String("SecretAccessKey", out.SecretAccessKey)
      .String("Token", out.SessionToken);
  // One check serves the whole chain above: {"AccessKeyID":1} fails the decode instead of leaving
  // the field empty.
  if (base::Error err = r.Err()) return base::Fail(std::move(err));
  return out;
}

}  // namespace cloud::auth::credentials::externalaccount
