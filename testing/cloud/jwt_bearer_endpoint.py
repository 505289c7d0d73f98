"""An OAuth 2.0 token endpoint of the JWT-bearer grant (RFC 7523) for the C++ tests of the
two-legged flow (see peer.py for start-up, the port line and the JSON-line request log).

A POST must carry "Content-Type: application/x-www-form-urlencoded" and a form of exactly the
fields "grant_type" = "urn:ietf:params:oauth:grant-type:jwt-bearer" and "assertion", parsed with
urllib's strict parser. The assertion is checked with PyJWT: an RS256 signature under the key of
--public-key (PEM text), "iss", "iat" and "exp" present, "iat" not after --now and "exp" after it
(--now stands in for the clock, so tests keep their fake time), and "aud" equal to this
endpoint's own URL ("http://127.0.0.1:<port><path>") or to an --audience.

A good assertion is answered 200 with JSON: "access_token" ("at-" and the issuer),
"token_type" "Bearer", "expires_in" (--expires-in, 3599), "claims" and "header" (the verified
assertion's, for the test to look at) and, with --id-token-exp, an "id_token": an HS256 JWT
whose "exp" is that value. Anything else gets 400 with an OAuth error body ("error" and
"error_description").
"""

import argparse
import json
import sys
import urllib.parse

import jwt

import peer

GRANT = "urn:ietf:params:oauth:grant-type:jwt-bearer"

_args = None


class TokenHandler(peer.RecordingHandler):
    def fail(self, code, description):
        body = json.dumps({"error": code, "error_description": description}).encode()
        self.reply(400, body, [("Content-Type", "application/json")])

    def answer(self, body):
        if self.command != "POST":
            return self.fail("invalid_request", "method " + self.command)
        if self.headers.get("Content-Type") != "application/x-www-form-urlencoded":
            return self.fail("invalid_request", "content type %r" % self.headers.get("Content-Type"))
        try:
            form = urllib.parse.parse_qs(body.decode("ascii"), keep_blank_values=True, strict_parsing=True)
        except (ValueError, UnicodeDecodeError) as e:
            return self.fail("invalid_request", "form: %s" % e)
        if sorted(form) != ["assertion", "grant_type"] or any(len(v) != 1 for v in form.values()):
            return self.fail("invalid_request", "fields %r" % sorted(form))
        if form["grant_type"][0] != GRANT:
            return self.fail("unsupported_grant_type", form["grant_type"][0])
        assertion = form["assertion"][0]
        own_url = "http://127.0.0.1:%d%s" % (self.server.server_address[1], self.path)
        try:
            header = jwt.get_unverified_header(assertion)
            claims = jwt.decode(assertion, _args.public_key, algorithms=["RS256"],
                                audience=[own_url] + (_args.audience or []),
                                options={"require": ["iss", "iat", "exp", "aud"],
                                         "verify_exp": False, "verify_iat": False})
        except jwt.PyJWTError as e:
            return self.fail("invalid_grant", "%s: %s" % (type(e).__name__, e))
        if not claims["iat"] <= _args.now < claims["exp"]:
            return self.fail("invalid_grant", "not valid at %d" % _args.now)
        answer = {
            "access_token": "at-" + claims["iss"],
            "token_type": "Bearer",
            "expires_in": _args.expires_in,
            "claims": claims,
            "header": header,
        }
        if _args.id_token_exp is not None:
            answer["id_token"] = jwt.encode({"iss": "endpoint", "aud": claims.get("target_audience", ""),
                                             "exp": _args.id_token_exp}, "id-token-key", algorithm="HS256")
        self.reply(200, json.dumps(answer).encode(), [("Content-Type", "application/json")])


if __name__ == "__main__":
    p = argparse.ArgumentParser()
    p.add_argument("--public-key", required=True)
    p.add_argument("--now", type=int, required=True)
    p.add_argument("--audience", action="append")
    p.add_argument("--expires-in", type=int, default=3599)
    p.add_argument("--id-token-exp", type=int)
    _args, _ = p.parse_known_args(sys.argv[1:])
    peer.serve(TokenHandler)
