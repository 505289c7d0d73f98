"""A security token service on loopback for the token-exchange tests: it works through a script of
steps given as --script (a JSON list; the last step answers every further request). Each step
holds what the request must carry and the answer to send when it does:

    {"expect": {"form": {"grant_type": "refresh_token", ...},   # the whole form, exactly
                "basic": ["client id", "secret"] | null,          # null: no Authorization
                "content_type": "application/x-www-form-urlencoded"},
     "status": 200, "body": "{\"access_token\": \"a\"}"}

A form is parsed with urllib.parse.parse_qs (strict, blank values kept) and must hold each field
once; Basic credentials are decoded as RFC 7617 says. A request that does not match gets 418 with
the differences as its body, so the test's error names them. "expect" may be left out, and so may
each of its members. With a "json" member in "expect" the body is read as a JSON object instead:
its keys must come in that order and its values must be equal, except that a value {"jwt": ...}
names the checks of a JWT. JWTs are checked with PyJWT against the key in --jwt-key (its public
half; ES256 only): the "aud" claim must equal the "aud" given, in which "{port}" stands for this
server's port, "iss", "sub" and the header's "kid" must be as given, and "iat" and "exp" must be
there, an hour apart.

    "json": {"audience": "a", ..., "subject_token": {"jwt": {"aud": "...", "iss": "...", "kid": "..."}}}

Every request is recorded before it is answered (peer.py).
"""

import argparse
import base64
import json
import threading
import urllib.parse

import jwt
from cryptography.hazmat.primitives import serialization

import peer

_lock = threading.Lock()
_steps = []
_next = 0
_jwt_key = None


def take():
    global _next
    with _lock:
        step = _steps[min(_next, len(_steps) - 1)]
        _next += 1
        return step


def check_form(body, want, problems):
    try:
        form = urllib.parse.parse_qs(body.decode("ascii"), keep_blank_values=True, strict_parsing=bool(body))
    except (ValueError, UnicodeDecodeError) as e:
        problems.append("form does not parse: %s" % e)
        return
    for k, v in form.items():
        if len(v) != 1:
            problems.append("field %r sent %d times" % (k, len(v)))
    got = {k: v[0] for k, v in form.items()}
    if got != want:
        problems.append("form %s, want %s" % (json.dumps(got, sort_keys=True), json.dumps(want, sort_keys=True)))


def check_jwt(token, want, port, problems):
    want = {k: (v.replace("{port}", str(port)) if isinstance(v, str) else v) for k, v in want.items()}
    try:
        header = jwt.get_unverified_header(token)
        claims = jwt.decode(token, _jwt_key, algorithms=["ES256"], audience=want["aud"],
                            options={"require": ["iss", "sub", "iat", "exp", "aud"]})
    except jwt.PyJWTError as e:
        problems.append("jwt refused: %s" % e)
        return
    if header.get("typ") != "JWT" or header.get("kid") != want.get("kid"):
        problems.append("jwt header %s" % json.dumps(header, sort_keys=True))
    for name in ("iss", "sub"):
        if claims.get(name) != want.get(name):
            problems.append("jwt %s %r, want %r" % (name, claims.get(name), want.get(name)))
    if claims["exp"] - claims["iat"] != want.get("lifetime", 3600):
        problems.append("jwt lifetime %d" % (claims["exp"] - claims["iat"]))


def check_json(body, want, port, problems):
    try:
        pairs = json.loads(body, object_pairs_hook=list)
    except ValueError as e:
        problems.append("body is not JSON: %s" % e)
        return
    keys = [k for k, _ in pairs]
    if keys != list(want.keys()):
        problems.append("keys %s, want %s" % (keys, list(want.keys())))
    got = dict(pairs)
    for k, v in want.items():
        if isinstance(v, dict) and "jwt" in v:
            check_jwt(got.get(k, ""), v["jwt"], port, problems)
        elif got.get(k) != v:
            problems.append("%s = %r, want %r" % (k, got.get(k), v))


class Handler(peer.RecordingHandler):
    def answer(self, body):
        step = take()
        expect = step.get("expect", {})
        problems = []
        if "content_type" in expect and self.headers.get("Content-Type") != expect["content_type"]:
            problems.append("content type %r" % self.headers.get("Content-Type"))
        if "basic" in expect:
            auth = self.headers.get_all("Authorization") or []
            if expect["basic"] is None:
                if auth:
                    problems.append("unexpected Authorization header")
            elif len(auth) != 1 or not auth[0].startswith("Basic "):
                problems.append("no Basic Authorization header")
            else:
                user, _, password = base64.b64decode(auth[0][6:], validate=True).decode("utf-8").partition(":")
                if [user, password] != expect["basic"]:
                    problems.append("Basic credentials %r" % [user, password])
        if "form" in expect:
            check_form(body, expect["form"], problems)
        if "json" in expect:
            check_json(body, expect["json"], self.server.server_address[1], problems)
        if problems:
            self.reply(418, "; ".join(problems).encode("utf-8"), [("Content-Type", "text/plain")])
            return
        self.reply(step.get("status", 200), step.get("body", "").encode("utf-8"),
                   [("Content-Type", step.get("content_type", "application/json"))])


if __name__ == "__main__":
    p = argparse.ArgumentParser()
    p.add_argument("--script", required=True)
    p.add_argument("--jwt-key")
    args, _ = p.parse_known_args()
    _steps.extend(json.loads(args.script))
    if args.jwt_key:
        with open(args.jwt_key, "rb") as f:
            pem = f.read()
        try:
            _jwt_key = serialization.load_pem_public_key(pem)
        except ValueError:
            _jwt_key = serialization.load_pem_private_key(pem, password=None).public_key()
    peer.serve(Handler)
