"""A cloud API endpoint for the C++ tests of self-signed JWTs (see peer.py for start-up, the port
line and the JSON-line request log).

Every request must carry "Authorization: Bearer <token>". A token that is a JWT is checked with
PyJWT: an RS256 signature under the key of --public-key (PEM text), "iss", "sub", "iat" and "exp"
present, "iss" equal to "sub", and "iat" <= now < "exp" by the real clock. A good JWT is
answered 200 with JSON {"jwt": {"header": ..., "claims": ...}}; any other token, when it is one
of --token, 200 with {"token": <token>}; everything else 401 with {"error": <reason>}.
"""

import argparse
import json
import time

import jwt

import peer

_args = None


class APIHandler(peer.RecordingHandler):
    def send_json(self, status, obj):
        self.reply(status, json.dumps(obj).encode(), [("Content-Type", "application/json")])

    def answer(self, body):
        auth = self.headers.get("Authorization", "")
        if not auth.startswith("Bearer "):
            return self.send_json(401, {"error": "no bearer token"})
        token = auth[len("Bearer "):]
        if token.count(".") != 2:
            if token in (_args.token or []):
                return self.send_json(200, {"token": token})
            return self.send_json(401, {"error": "unknown token"})
        try:
            header = jwt.get_unverified_header(token)
            claims = jwt.decode(token, _args.public_key, algorithms=["RS256"],
                                options={"require": ["iss", "sub", "iat", "exp"], "verify_aud": False,
                                         "verify_exp": False, "verify_iat": False})
        except jwt.PyJWTError as e:
            return self.send_json(401, {"error": "%s: %s" % (type(e).__name__, e)})
        now = time.time()
        if claims["iss"] != claims["sub"] or not claims["iat"] <= now + 60 or not now < claims["exp"]:
            return self.send_json(401, {"error": "bad claims %r" % claims})
        self.send_json(200, {"jwt": {"header": header, "claims": claims}})


if __name__ == "__main__":
    p = argparse.ArgumentParser()
    p.add_argument("--public-key", required=True)
    p.add_argument("--token", action="append")
    _args, rest = p.parse_known_args()
    peer.serve(APIHandler, rest)
