"""An OAuth 2.0 token endpoint for the end-to-end runs of the tool against local cloud services
(see peer.py for start-up, TLS, the port line and the JSON-line request log). It serves the two
grants that default credentials use on a workstation:

    urn:ietf:params:oauth:grant-type:jwt-bearer (RFC 7523), a service account's: the form holds
        exactly "grant_type" and "assertion"; the assertion must be an RS256 JWT under the key of
        --public-key (a PEM file), with "iss", "iat", "exp" and "aud", "aud" equal to this
        endpoint's own URL ("https://127.0.0.1:<port><path>", http without TLS), and valid now
        (60 seconds of leeway)
    refresh_token (RFC 6749, section 6), an authorized user's: "client_id", "client_secret" and
        "refresh_token" equal to --client-id, --client-secret and --refresh-token

A good grant is answered 200 with JSON {"access_token": --access-token, "token_type": "Bearer",
"expires_in": 3599}. With --refuse every grant is answered 400 {"error": "invalid_grant", ...},
as a token server does for a revoked key or refresh token; anything malformed gets 400 with its
own OAuth error. With --echo every refusal's "error_description" also quotes the request's form
as received, followed by the terminal controls ESC "[2J", BEL and the C1 CSI, as a careless or
hostile endpoint might. With --stall no request is ever answered.
"""

import argparse
import json
import sys
import threading
import urllib.parse

import jwt

import peer

JWT_GRANT = "urn:ietf:params:oauth:grant-type:jwt-bearer"

_args = None
_public_key = None


class TokenHandler(peer.RecordingHandler):
    def fail(self, code, description):
        if _args.echo:
            description += " for the form %s\x1b[2J\x07\x9b" % self.form_text
        body = json.dumps({"error": code, "error_description": description}).encode()
        self.reply(400, body, [("Content-Type", "application/json")])

    def own_url(self):
        scheme = "https" if _args.tls_cert else "http"
        return "%s://127.0.0.1:%d%s" % (scheme, self.server.server_address[1], self.path)

    def check_jwt(self, form):
        if sorted(form) != ["assertion", "grant_type"]:
            return "invalid_request", "fields %r" % sorted(form)
        try:
            jwt.decode(form["assertion"][0], _public_key, algorithms=["RS256"], audience=self.own_url(),
                       leeway=60, options={"require": ["iss", "iat", "exp", "aud"]})
        except jwt.PyJWTError as e:
            return "invalid_grant", "%s: %s" % (type(e).__name__, e)
        return None

    def check_refresh(self, form):
        want = {"grant_type": "refresh_token", "client_id": _args.client_id,
                "client_secret": _args.client_secret, "refresh_token": _args.refresh_token}
        if sorted(form) != sorted(want):
            return "invalid_request", "fields %r" % sorted(form)
        if any(form[k][0] != v for k, v in want.items()):
            return "invalid_grant", "unknown client or refresh token"
        return None

    def answer(self, body):
        if _args.stall:
            threading.Event().wait()
        self.form_text = body.decode("latin-1")
        if self.command != "POST":
            return self.fail("invalid_request", "method " + self.command)
        if self.headers.get("Content-Type") != "application/x-www-form-urlencoded":
            return self.fail("invalid_request", "content type %r" % self.headers.get("Content-Type"))
        try:
            form = urllib.parse.parse_qs(body.decode("ascii"), keep_blank_values=True, strict_parsing=True)
        except (ValueError, UnicodeDecodeError) as e:
            return self.fail("invalid_request", "form: %s" % e)
        if any(len(v) != 1 for v in form.values()):
            return self.fail("invalid_request", "a repeated field")
        grant = form.get("grant_type", [""])[0]
        if grant == JWT_GRANT and _public_key is not None:
            problem = self.check_jwt(form)
        elif grant == "refresh_token" and _args.refresh_token:
            problem = self.check_refresh(form)
        else:
            problem = ("unsupported_grant_type", grant)
        if problem is None and _args.refuse:
            problem = ("invalid_grant", "the grant is refused")
        if problem is not None:
            return self.fail(*problem)
        answer = {"access_token": _args.access_token, "token_type": "Bearer", "expires_in": 3599}
        self.reply(200, json.dumps(answer).encode(), [("Content-Type", "application/json")])


if __name__ == "__main__":
    p = argparse.ArgumentParser()
    p.add_argument("--access-token", required=True)
    p.add_argument("--public-key")
    p.add_argument("--client-id")
    p.add_argument("--client-secret")
    p.add_argument("--refresh-token")
    p.add_argument("--refuse", action="store_true")
    p.add_argument("--echo", action="store_true")
    p.add_argument("--stall", action="store_true")
    p.add_argument("--tls-cert")
    _args, _ = p.parse_known_args(sys.argv[1:])
    if _args.public_key:
        with open(_args.public_key, encoding="ascii") as f:
            _public_key = f.read()
    peer.serve(TokenHandler)
